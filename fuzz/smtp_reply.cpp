// Whatever a mail server sends: the reply scanner, the EHLO keyword readers and the
// challenge decoders. A complete reply lies within the bytes and carries a code.
#include "alerting/SmtpReply.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes = fuzz::AsText(data, size);
    const SmtpReplyScan scan = ExerciseSmtpReplyParsers(bytes);
    if (scan.state == SmtpReplyState::Complete) {
        fuzz::Require(scan.length >= 3 && scan.length <= bytes.size());
        fuzz::Require(scan.code >= 0 && scan.code <= 999);
        // The same reply with more bytes behind it (the next reply, pipelined) ends at
        // the same place.
        const SmtpReplyScan again = ScanSmtpReply(bytes.substr(0, scan.length));
        fuzz::Require(again.state == SmtpReplyState::Complete && again.length == scan.length &&
                      again.code == scan.code);
    }
    return 0;
}
