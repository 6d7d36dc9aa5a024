#include "feedback_fuzz_body.h"

#include <vector>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/frame_codec.h"
#include "corvane/feedback/ars_codec.h"

bool corvaneFuzzFeedbackAnswer(const uint8_t* data, size_t size) {
    if (size > 0x4200)
        return true;
    // Field dumps on, so their formatting runs over the hostile bytes too.
    static CloudInstance instance = [] {
        CloudInstance i{};
        i.stConfigInfo.reportLevel = 0;
        return i;
    }();
    // An exactly sized copy, so any read past the frame is an out-of-bounds read.
    std::vector<uint8_t> frame(data, data + size);
    ArsAnswer answer{};
    answer.msgId = 0x1234;
    const ArsParseResult r =
        ARS_ParseAnswer(&instance, frame.empty() ? nullptr : frame.data(), static_cast<uint32_t>(size), &answer);
    if (r == ARS_BAD_FRAME)
        return answer.msgId == 0x1234;
    // Whatever was taken for a frame is a whole 0x35 frame of exactly this size.
    if (size < CORVANE_FRAME_HEADER_SIZE || frame[0] != CORVANE_PROTOCOL_AVPLAY ||
        Common_FrameLength(frame.data(), static_cast<uint32_t>(size)) != size)
        return false;
    if (r == ARS_OTHER_FRAME)
        return answer.msgId == 0x1234;
    return answer.msgId == ARS_MSG_APPLY_ANSWER || answer.msgId == ARS_MSG_FEEDBACK_ANSWER;
}
