// A data folder for trace and event-log tests: the debug log and
// "event.log" are written there and read back.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "config/ini.h"
#include "diag/comm_trace.h"
#include "diag/trace.h"
#include "service/folders.h"
#include "service/service.h"
#include "support/reset.h"
#include "support/temp_folder.h"

class DataFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        support::ResetProcessState();
        dir_.UseAsDataFolder();
    }
    void TearDown() override { support::ResetProcessState(); }
    std::string Read(const std::string& name) const { return dir_.Read(name); }
    bool Exists(const std::string& name) const { return dir_.Exists(name); }
    support::TempFolder dir_{"diag"};
};
