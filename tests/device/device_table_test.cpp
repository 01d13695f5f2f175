// The device table: model codes, slot lookup, failure marking and reset.
#include "device_fixture.h"

namespace {

// One row of the model-code table: the code to look up and the family FindModel.device_type must
// hold afterwards.
struct ModelCase {
    const char* code;
    std::uint8_t type; // kTypeInvalid: the lookup returns null
};

class ModelCodeTest : public DeviceTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelCodeTest, FamilyAndValidity) {
    const ModelCase& c = GetParam();
    // Seeding 77 shows that every lookup overwrites device_type, including a failing one, which
    // must leave kTypeInvalid.
    FindModel.device_type = 77; // whatever an earlier lookup left
    const TFindModel* found = FindUpsModelTxt(c.code);
    EXPECT_EQ(FindModel.device_type, c.type) << c.code;
    if (c.type == kTypeInvalid) {
        EXPECT_EQ(found, nullptr) << c.code;
    } else {
        // On success the result is the global FindModel itself, so the next lookup overwrites what
        // an earlier caller holds.
        ASSERT_EQ(found, &FindModel) << c.code;
        EXPECT_STREQ(found->code, c.code);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ModelCodeTest,
    ::testing::Values(ModelCase{"KORAX01ABCDE", kTypeKorax},  // 12 characters
                      ModelCase{"KORAX01ABCD", kTypeInvalid}, // 11 characters
                      ModelCase{"KORAX02ABCDEFGHIJ", kTypeKorax},
                      ModelCase{"KORAX04ABCDE", kTypeKorax}, ModelCase{"KORAX09ABCDE", kTypeKorax},
                      ModelCase{"KORAX03ABCDE", kTypeInvalid}, // no such speed
                      ModelCase{"KORAX0 ABCDE", kTypeInvalid},
                      ModelCase{"VELDA01ABCDE", kTypeVelda}, ModelCase{"VELDA31ABCDE", kTypeVelda3},
                      ModelCase{"VELDA39ABCDE", kTypeVelda3},
                      ModelCase{"VELDA35ABCDE", kTypeInvalid}, // speed digit 5
                      ModelCase{"VELDA3", kTypeInvalid},
                      ModelCase{"korax01ABCDE", kTypeInvalid}, // prefix is case-sensitive
                      ModelCase{"ORION01ABCDE", kTypeInvalid}, ModelCase{"", kTypeInvalid}));

TEST_F(DeviceTest, ModelCodeLongerThanTheRecordIsCutToFifty) {
    // An 87-character code is still accepted; only its first 50 characters are stored in
    // FindModel.code.
    std::string code = "KORAX01" + std::string(80, 'x');
    ASSERT_NE(FindUpsModelTxt(code.c_str()), nullptr);
    EXPECT_EQ(strlen(FindModel.code), 50u);
    EXPECT_EQ(FindModel.device_type, kTypeKorax);
}

TEST_F(DeviceTest, ConfiguredMeansRecordWithName) {
    // Configured needs both a record and a non-empty name. The out-of-range indices -1 and
    // kMaxDevices return false instead of indexing SM_DEV.
    AddUnit(3, kTypeKorax);
    EXPECT_TRUE(DeviceConfigured(3));
    EXPECT_FALSE(DeviceConfigured(4)); // no record
    SM_DEV[4] = static_cast<TDevice*>(calloc(1, sizeof(TDevice)));
    EXPECT_FALSE(DeviceConfigured(4)); // record, empty name
    EXPECT_FALSE(DeviceConfigured(-1));
    EXPECT_FALSE(DeviceConfigured(kMaxDevices));
}

TEST_F(DeviceTest, GatewaySlotIsTheLowestConfiguredGatewayUnitWithTheNumber) {
    // Slot 1 has number 12 but a different connection, and slot 0 has number 13 but no name.
    // Number 12 thus resolves to 5, the lower of 5 and 7, and 13 to 9, while 14 matches nothing
    // and gives -1.
    AddUnit(1, kTypeKorax, 12, /*connection=*/1); // not a gateway unit
    AddUnit(5, kTypeVelda, 12);
    AddUnit(7, kTypeKorax, 12);
    AddUnit(9, kTypeKorax, 13);
    SM_DEV[0] = static_cast<TDevice*>(calloc(1, sizeof(TDevice)));
    SM_DEV[0]->connection = kConnectionGateway; // unconfigured: empty name
    SM_DEV[0]->device_number = 13;

    EXPECT_EQ(FindGatewaySlot(12), 5);
    EXPECT_EQ(FindGatewaySlot(13), 9);
    EXPECT_EQ(FindGatewaySlot(14), -1);
}

TEST_F(DeviceTest, GatewayUnitIsAConfiguredUnitBehindTheGateway) {
    AddUnit(1, kTypeKorax, 12);
    AddUnit(2, kTypeKorax, 12, /*connection=*/1);
    SM_DEV[3] = static_cast<TDevice*>(calloc(1, sizeof(TDevice)));
    SM_DEV[3]->connection = kConnectionGateway; // empty name
    // The rows cover a configured gateway unit, a serial unit, a nameless gateway record, an empty
    // slot and both out-of-range indices.
    const struct {
        int slot;
        bool gateway_unit;
    } cases[] = {{1, true}, {2, false}, {3, false}, {4, false}, {-1, false}, {kMaxDevices, false}};
    for (const auto& c : cases)
        EXPECT_EQ(GatewayUnitConfigured(c.slot), c.gateway_unit) << "slot " << c.slot;
}

TEST_F(DeviceTest, FailureMarkingTouchesOnlyConfiguredGatewayUnits) {
    TDevice& gw = AddUnit(0, kTypeKorax, 1);
    TDevice& serial = AddUnit(1, kTypeKorax, 2, /*connection=*/1);
    SM_DEV[2] = static_cast<TDevice*>(calloc(1, sizeof(TDevice)));
    SM_DEV[2]->connection = kConnectionGateway; // unconfigured
    // A non-zero value shows that marking copies the existing summary bits into the header (0x42)
    // rather than clearing them.
    gw.summary_bits = 0x42;

    MarkGatewayUnitsFailed();

    EXPECT_EQ(gw.status_code, 255);
    EXPECT_EQ(FIELD_TEXT(gw, condition_text), "! General error !");
    EXPECT_EQ(FIELD_TEXT(gw, status_text), "Communication is lost !");
    // Published: the header is what the clients see.
    EXPECT_EQ(gw.hdr_status_code, 255);
    EXPECT_EQ(gw.hdr_summary_bits, 0x42);
    EXPECT_EQ(FIELD_TEXT(gw, hdr_condition_text), "! General error !");
    EXPECT_EQ(FIELD_TEXT(gw, hdr_status_text), "Communication is lost !");
    // Marking leaves the reserved bytes zero.
    for (unsigned char byte : gw.reserved_32)
        EXPECT_EQ(byte, 0);

    // The serial unit and the nameless gateway record keep their zeroed status, so only configured
    // gateway units are marked.
    EXPECT_EQ(serial.status_code, 0);
    EXPECT_EQ(serial.hdr_status_text[0], '\0');
    EXPECT_EQ(SM_DEV[2]->status_code, 0);
}

TEST_F(DeviceTest, DecodedBlockReplacesOnlyTheStatusTextOfAFailedUnit) {
    TDevice& dev = AddUnit(0, kTypeKorax);
    MarkGatewayUnitsFailed();
    // After a failure mark, one decoded block sets the header text to "On Line" but leaves the
    // header code 255 and the error condition in place.
    Decode(0, KoraxBlock{}.Put16(2, 100).b);
    EXPECT_EQ(FIELD_TEXT(dev, hdr_status_text), "On Line");
    EXPECT_EQ(dev.hdr_status_code, 255);
    EXPECT_EQ(FIELD_TEXT(dev, hdr_condition_text), "! General error !");
}

TEST_F(DeviceTest, ResetFreesRecordsAndClearsLinkState) {
    AddUnit(0, kTypeKorax);
    // Each piece of link state is given a non-zero value, so the checks below prove that
    // DeviceTableReset clears it.
    ready_status[0] = 1;
    timer_lastconn[31] = 5;
    timer_firstconn[2] = 6;
    tcpip_error = 2;
    vorta_error = 1;
    DeviceTableReset();
    EXPECT_EQ(SM_DEV[0], nullptr);
    EXPECT_EQ(ready_status[0], 0);
    EXPECT_EQ(timer_lastconn[31], 0);
    EXPECT_EQ(timer_firstconn[2], 0);
    EXPECT_EQ(tcpip_error, 0);
    EXPECT_EQ(vorta_error, 0);
}

} // namespace
