// Edge choice and the answer to the access server's network-test list.
#include "corvane/edge/edge_choice.h"

#include <atomic>
#include <cstring>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/dialog.h"

namespace {

// Time budget in milliseconds for each quick RTT round.
constexpr uint32_t kQrttBudgetMs = 2000;

bool stopRequested(NtsContext* c) { return Nts_StopRequested(c); }

// Does nothing without an instance. Value and max are stored in the dialog state before the
// progress scene is shown, and later calls read progressValue back from it.
void showProgress(CloudInstance* instance, uint32_t value, uint32_t max) {
    if (!instance)
        return;
    CloudDialogState& d = instance->dialog;
    d.progressValue = value;
    d.progressMax = max;
    ui_show_error(instance, 0, CLOUD_STYLE_PROGRESS, value, CLOUD_SCENE_PROGRESS);
}

// Zeroed records for count servers with their addresses (network order), or null.
template <class T>
NtsServerRecord* makeRecords(CloudInstance* instance, const T* items, uint32_t count, uint32_t T::*address,
                             uint16_t T::*port) {
    // Both callers reject a count of 0 first. The records are zeroed, so result and figure fields
    // start at 0. The member pointers let one helper copy address and port from either edge
    // candidates or access servers.
    auto* records = static_cast<NtsServerRecord*>(Vesp_Malloc(sizeof(NtsServerRecord) * count));
    if (!records) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Malloc error!\n", "TerminalAccessNew");
        return nullptr;
    }
    std::memset(records, 0, sizeof(NtsServerRecord) * count);
    for (uint32_t k = 0; k < count; ++k) {
        records[k].address = items[k].*address;
        records[k].port = items[k].*port;
    }
    return records;
}

// NTS_NOT_MEASURED becomes 0xFFFF; any other value is cut to its low 16 bits.
uint16_t figure(uint32_t value) { return value == NTS_NOT_MEASURED ? 0xFFFF : static_cast<uint16_t>(value); }

} // namespace

// Null arguments or a count of 0 return before choice is touched. After that, choice is reset, so
// every later exit without a pass leaves chosen 0.
uint32_t Nts_ChooseEdge(CloudInstance* instance, NtsContext* context, const uint8_t sessionId[8],
                        const NtsEdgeCandidate* edges, uint32_t count, NtsEdgeChoice* choice, uint32_t* promptStyle) {
    static const char* const fn = "TerminalAccessNew";
    if (!context || !edges || !count || !choice)
        return NTS_ERR_PARAMETER;
    *choice = NtsEdgeChoice{};
    // The progress already on screen decides whether the shortcut finishes the bar and where the
    // test's range starts.
    const uint32_t shownProgress = instance ? instance->dialog.progressValue : 0;
    for (uint32_t k = 0; k < count; ++k) {
        // An edge with both modes 0 needs no test. The first such edge is taken without an
        // allocation or a quick RTT, and the bar is moved to 100 only if one was showing.
        if (edges[k].bwMode == 0 && edges[k].qtMode == 0) {
            choice->chosen = 1;
            choice->index = k;
            if (shownProgress)
                showProgress(instance, 100, 100);
            return 0;
        }
    }
    // The range starts at 30 when the shown progress is 30 or less, otherwise at 70. For example,
    // a shown 0 gives a bar of 30 out of 35.
    const uint32_t progress = shownProgress <= 30 ? 30 : 70;
    showProgress(instance, progress, progress + 5);
    NtsServerRecord* records =
        makeRecords(instance, edges, count, &NtsEdgeCandidate::testAddress, &NtsEdgeCandidate::testPort);
    if (!records)
        return NTS_ERR_MALLOC;
    uint32_t code = 0;
    // Only a result of 1 goes on to the per-edge tests.
    const int q = Nts_QuickRtt(context, NTS_QM_IMMEDIATELY, sessionId, count, records, kQrttBudgetMs, instance);
    if (q != 1) {
        // A negative result is a parameter error. A stop marked on the first record returns 0 with
        // nothing chosen; anything else is a quick RTT error.
        if (q < 0) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Edge Qrtt param error!\n", fn);
            code = NTS_ERR_PARAMETER;
        } else if (records[0].result == NTS_RESULT_STOPPED) {
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Edge Stop NetTest!\n", fn);
        } else {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Edge Qrtt error or stop!\n", fn);
            code = NTS_ERR_QRTT;
        }
        Vesp_Free(records);
        return code;
    }
    for (uint32_t k = 0; k < count; ++k)
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Edge Qrtt addr is %x result is %d\n", fn, records[k].address,
                  static_cast<int>(records[k].result));
    for (uint32_t k = 0; k < count && !choice->chosen; ++k) {
        // Each edge gets an equal share of what is left. With progress 30 and 3 edges the share is
        // 70/3 = 23, giving maxima of 53, 76 and 99. The cap keeps 100 for a pass.
        uint32_t max = (100 - progress) / count * (k + 1) + progress;
        if (max > 99)
            max = 99;
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Net Test maxprecent = %d\n", fn, static_cast<int>(max));
        showProgress(instance, instance ? instance->dialog.progressValue : 0, max);
        // Set before the test so bandwidth a test leaves unfilled reports 0xFFFF.
        records[k].initBw = records[k].bw = NTS_NOT_MEASURED;
        const int r = Nts_TestEdge(context, edges[k].bwMode, edges[k].qtMode, sessionId, &records[k], instance);
        // The first edge that passes is taken, and its four figures are kept for the login
        // request.
        if (r == 1) {
            choice->chosen = 1;
            choice->index = k;
            choice->figures[0] = figure(records[k].bw);
            choice->figures[1] = figure(records[k].lose);
            choice->figures[2] = figure(records[k].rtt);
            choice->figures[3] = figure(records[k].jitter);
            choice->hasFigures = 1;
            showProgress(instance, 100, 100);
            code = 0;
            break;
        }
        // A parameter error records its code, but the next edge is still tried.
        if (r < 0) {
            Cloud_Log(instance, CLOUD_LOG_WARNING, "%s()-->Warning! Parameter error!\n", fn);
            code = NTS_ERR_PARAMETER;
            continue;
        }
        Cloud_Log(instance, CLOUD_LOG_WARNING, "%s()-->Warning! NetTest stop or error! errorcode is %d\n", fn,
                  static_cast<int>(records[k].result));
        // A stop, whether seen in the result or asked of the context, ends the loop with 0 and
        // nothing chosen.
        if (records[k].result == NTS_RESULT_STOPPED || stopRequested(context)) {
            code = 0;
            break;
        }
        // Each failure overwrites code, so the last failing edge decides the result. A not-passed
        // failure also replaces the prompt style.
        if (records[k].result == NTS_RESULT_NOT_PASSED) {
            code = NTS_ERR_NOT_PASSED;
            if (promptStyle)
                *promptStyle = NTS_STYLE_NOT_PASSED;
        } else {
            code = NTS_ERR_EDGE_FAILED;
        }
    }
    // A stop leaves code 0, so only a real failure is logged here.
    if (!choice->chosen && code)
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! None Edge fit!\n", fn);
    Vesp_Free(records);
    return code;
}

// Rejects null arguments and a count of 0. Unlike the edge choice, the results are written back
// into servers.
uint32_t Nts_TestAccessList(CloudInstance* instance, NtsContext* context, const uint8_t sessionId[8],
                            NtsAccessServer* servers, uint32_t count) {
    static const char* const fn = "TerminalAccessNew";
    if (!context || !servers || !count)
        return NTS_ERR_PARAMETER;
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! center net test!\n", fn);
    if (instance)
        instance->promptCode = CLOUD_SCENE_PROGRESS;
    uint32_t mode = NTS_QM_IMMEDIATELY;
    // Any server missing a mode switches the quick RTT to timeout mode. Only when every server has
    // both modes set does it return as soon as all have answered.
    for (uint32_t k = 0; k < count; ++k)
        if (servers[k].bwMode == 0 || servers[k].qtMode == 0)
            mode = NTS_QM_TIMEOUT;
    NtsServerRecord* records = makeRecords(instance, servers, count, &NtsAccessServer::address, &NtsAccessServer::port);
    if (!records)
        return NTS_ERR_MALLOC;
    showProgress(instance, 0, 5);
    const int q = Nts_QuickRtt(context, mode, sessionId, count, records, kQrttBudgetMs, instance);
    uint32_t code = 0;
    if (q == 1) {
        Cloud_Log(instance, CLOUD_LOG_INFO,
                  mode == NTS_QM_TIMEOUT ? "%s()-->Info! Qrtt mode is qmTimeout\n"
                                         : "%s()-->Info! Qrtt mode is qmImmediately\n",
                  fn);
        for (uint32_t k = 0; k < count; ++k)
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Qrtt addr is %x,time is %d ms, result is %d\n", fn,
                      records[k].address, static_cast<int>(records[k].qrttTime), static_cast<int>(records[k].result));
        // A stop request ends the loop between servers; servers not reached keep the figures they
        // had.
        for (uint32_t k = 0; k < count && !stopRequested(context); ++k) {
            NtsAccessServer& s = servers[k];
            NtsServerRecord& r = records[k];
            // Resetting first makes a skipped server (both modes 0) report 0xFFFF for every figure
            // but qrtt.
            r.initBw = r.bw = r.lose = r.rtt = r.jitter = NTS_NOT_MEASURED;
            if (s.bwMode || s.qtMode) {
                // Progress moves in steps of 65/count. With 2 servers the step is 32: server 0
                // aims at 37, then the bar moves to 37 of 69.
                showProgress(instance, instance ? instance->dialog.progressValue : 0, 65 / count * (k + 1) + 5);
                // The test's return value is ignored; only what it leaves in the record is used.
                Nts_TestEdge(context, s.bwMode, s.qtMode, sessionId, &r, instance);
                showProgress(instance, 65 / count * (k + 1) + 5, 65 / count * (k + 2) + 5);
            } else {
                Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Mode = 0,don't test\n", fn);
            }
            // qrtt is cut to 16 bits and not passed through figure.
            s.qrtt = static_cast<uint16_t>(r.qrttTime);
            s.initBandwidth = figure(r.initBw);
            s.bandwidth = figure(r.bw);
            s.lossRate = figure(r.lose);
            s.rtt = figure(r.rtt);
            s.jitter = figure(r.jitter);
        }
        // When nothing moved the bar off 0, it is set to 30 of 35.
        if (instance && instance->dialog.progressValue == 0)
            showProgress(instance, 30, 35);
    } else if (q == 0) {
        // A stop marked on the first record returns 0 without the error log.
        if (records[0].result == NTS_RESULT_STOPPED) {
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Center Stop NetTest!\n", fn);
        } else {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Center Qrtt error!\n", fn);
            for (uint32_t k = 0; k < count; ++k)
                Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Qrtt result is %d\n", fn,
                          static_cast<int>(records[k].result));
            code = NTS_ERR_QRTT;
        }
    } else {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Qrtt param error!\n", fn);
        code = NTS_ERR_PARAMETER;
    }
    Vesp_Free(records);
    return code;
}
