// The HID link joined to the instance: a context made by the instance, started by the
// edge session's assignment, devices plugged and a batch given to the instance's key
// entry, all arriving at the stand-in game machine.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_multi.h"
#include "corvane/core/hid_events.h"
#include "corvane/edge/edge_session.h"
#include "input/input_records.h"
#include "link_harness.h"

namespace {

using hidtest::reportsOf;
using testsupport::waitUntil;

struct Instance {
    std::unique_ptr<CloudInstance> instance = std::make_unique<CloudInstance>();
    CloudInstance* get() { return instance.get(); }

    Instance() {
        instance->stConfigInfo.reportLevel = 2;
        instance->stConfigInfo.hidContext =
            Cloud_CreateUsbHidContext(usb_hidevent_callback, nullptr, usb_netstatus_callback, instance.get());
    }
    ~Instance() {
        CloudConfigInfo& config = instance->stConfigInfo;
        if (config.hidLinkStarted)
            TamselUSBHID_Stop(config.hidContext);
        if (config.hidContext)
            TamselUSBHID_Destroy(config.hidContext);
    }
    // A message of the gateway that carries nothing for the HID service: the record
    // keeps the address an earlier one gave.
    void otherChange() { instance->edge.resources.flags[EDGE_SERVICE_HID] = 0; }
    // The gateway's assignment of the HID service over TCP to the stand-in.
    void assign(uint16_t port, uint8_t action = 1) {
        CloudEdgeState& edge = instance->edge;
        edge.login.interval = 10;
        const uint8_t session[8] = {9, 8, 7, 6, 5, 4, 3, 2};
        std::memcpy(edge.sessionId, session, sizeof session);
        EdgeAddressRecord& hid = edge.resources.address[EDGE_SERVICE_HID];
        hid = {};
        hid.action = action;
        hid.protocol = 3;
        hid.agreementId = 9;
        hid.ip = htonl(0x7F000001);
        hid.port = htons(port);
        hid.present = 1;
        edge.resources.flags[EDGE_SERVICE_HID] = EDGE_FLAG_ADDRESS;
    }
    bool confirmed(uint32_t handle) {
        return Device_StateOf(instance->stConfigInfo.hidContext, handle, false) == USBHID_DEV_CONFIRMED;
    }
};

TEST(LinkWiring, ABatchGivenToTheInstanceReachesTheGameMachineOnceItsDeviceIsConfirmed) {
    fakegm::GameMachine gm(fakegm::GameMachine::Transport::Tcp);
    Instance in;
    ASSERT_NE(in.instance->stConfigInfo.hidContext, nullptr);
    Cloud_SetStatus(in.get(), CLOUD_STATUS_RUNNING);
    in.assign(gm.port());
    ASSERT_EQ(Edge_StartHidLink(in.get()), 0);
    EXPECT_EQ(in.instance->stConfigInfo.hidLinkStarted, 1u);

    // The channel's device record, as the session plugs it: by address and length.
    std::vector<uint8_t> record = nimbo::input::customDeviceRecord(nimbo::input::Channel::Mouse);
    CustomHidDevice vendor{reinterpret_cast<uintptr_t>(record.data()), static_cast<uint32_t>(record.size())};
    Cloud_MultiDeviceConnect(in.get(), nimbo::input::kKindCustom, &vendor);
    CustomHidDevice keyboard{nimbo::input::kKeyboardHandle, 0};
    Cloud_MultiDeviceConnect(in.get(), nimbo::input::kKindKeyboard, &keyboard);

    ASSERT_TRUE(waitUntil([&] { return gm.devices().count(nimbo::input::kMouseChannel) == 1; }));
    EXPECT_EQ(gm.devices().count(nimbo::input::kKeyboardHandle), 1u);
    const fakegm::Device announced = gm.devices()[nimbo::input::kMouseChannel];
    // The descriptor the game machine got is the one after the record's header.
    ASSERT_GE(record.size(), 14u);
    EXPECT_EQ(announced.descriptor, fakegm::Bytes(record.begin() + 14, record.end()));
    ASSERT_TRUE(waitUntil([&] { return in.confirmed(nimbo::input::kMouseChannel); }));

    const uint8_t report[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::optional<std::vector<uint8_t>> batch = nimbo::input::hidReportBatch(nimbo::input::kMouseChannel, report);
    ASSERT_TRUE(batch);
    const nimbo::input::HidBatchRef ref{batch->data(), static_cast<uint16_t>(batch->size())};
    const uint32_t uLen = nimbo::input::batchRecordLength(batch->size());
    EXPECT_EQ(Cloud_MultiOnKey(in.get(), nimbo::input::kRecordBatch, uLen, reinterpret_cast<const uint8_t*>(&ref)), 0);

    ASSERT_TRUE(gm.waitFor([](const std::vector<fakegm::Frame>& frames) {
        for (const auto& f : frames)
            if (f.protocol == 0x31 && f.msgId == 0x0702)
                return true;
        return false;
    }));
    const auto inputs = gm.framesOf(0x31, 0x0702);
    ASSERT_EQ(inputs.size(), 1u);
    const auto reports = reportsOf(inputs[0]);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, nimbo::input::kMouseChannel);
    EXPECT_EQ(reports[0].second, fakegm::Bytes(report, report + 8));
}

// A change of another service restarts the channels it names; the link, whose address
// it does not carry, keeps its connection.
TEST(LinkWiring, AChangeWithoutTheLinksAddressLeavesTheLinkAlone) {
    fakegm::GameMachine gm(fakegm::GameMachine::Transport::Tcp);
    Instance in;
    in.assign(gm.port());
    ASSERT_EQ(Edge_StartHidLink(in.get()), 0);
    ASSERT_TRUE(waitUntil([&] { return gm.connections() == 1; }));
    in.otherChange();
    EXPECT_EQ(Edge_StartHidLink(in.get()), 0);
    EXPECT_EQ(in.instance->stConfigInfo.hidLinkStarted, 1u);
    // A restart would have connected again by now.
    std::this_thread::sleep_for(testsupport::scaledBound(std::chrono::milliseconds(500)));
    EXPECT_EQ(gm.connections(), 1);
}

TEST(LinkWiring, AClosedAssignmentStopsTheLinkAndStartsNothing) {
    fakegm::GameMachine gm(fakegm::GameMachine::Transport::Tcp);
    Instance in;
    in.assign(gm.port());
    ASSERT_EQ(Edge_StartHidLink(in.get()), 0);
    ASSERT_EQ(in.instance->stConfigInfo.hidLinkStarted, 1u);
    in.assign(gm.port(), 2);
    EXPECT_EQ(Edge_StartHidLink(in.get()), 0);
    EXPECT_EQ(in.instance->stConfigInfo.hidLinkStarted, 0u);
    // A stopped link can be destroyed (a started one refuses).
    EXPECT_EQ(TamselUSBHID_Destroy(in.instance->stConfigInfo.hidContext), 0);
    in.instance->stConfigInfo.hidContext = nullptr;
}

} // namespace
