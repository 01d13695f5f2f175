// A data folder for trace and event-log tests: the debug log and
// "event.log" are written there and read back.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "config/folders.h"
#include "config/ini.h"
#include "diag/comm_trace.h"
#include "diag/trace.h"
#include "service/service.h"

class DataFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ServiceReset();
        CommTraceReset();
        dir_ =
            std::filesystem::temp_directory_path() /
            ("quorvant-diag-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::string folder = dir_.string() + "/";
        std::snprintf(AllUserDir, sizeof AllUserDir, "%s", folder.c_str());
        std::snprintf(ProgramDir, sizeof ProgramDir, "%s", folder.c_str());
    }
    void TearDown() override {
        ServiceReset();
        CommTraceReset();
        std::filesystem::remove_all(dir_);
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
    std::filesystem::path dir_;
};
