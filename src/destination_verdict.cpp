// The verdict on the destination, from the identities of the three files.
#include "destination_verdict.h"

bool same_file(const file_identity& a, const file_identity& b) {
    bool same_volume = a.volume == b.volume || a.volume == 0 || b.volume == 0;
    return a.known && b.known && same_volume && a.index[0] == b.index[0] &&
           a.index[1] == b.index[1];
}

// Creating the destination empties it, so a destination that is the source
// under any name (another spelling, a hard or symbolic link) would destroy
// the input before a byte of it is copied; one that is the file standard
// output goes to would mix the report into the image. A terminal or the null
// device as both is harmless. A file with bytes in it that cannot be told
// apart from the source is refused as well: emptying it might lose the source.
// One that cannot be told from the report's file is refused even when empty,
// as the report would be mixed into it. A file this run has just created is
// neither: both were open before it, and a name cannot be made anew while
// its file stays.
destination_verdict judge_destination(const file_identity& dest, const file_identity& source,
                                      const file_identity& report, destination_holds held) {
    if (held == destination_holds::nothing_created_now) {
        return destination_verdict::may_write;
    }
    if (same_file(dest, source)) {
        return destination_verdict::is_the_source;
    }
    if (report.kind != file_identity::device && same_file(dest, report)) {
        return destination_verdict::is_the_report;
    }
    if (dest.kind != file_identity::regular) {
        return destination_verdict::may_write;
    }
    bool might_be_the_source = held == destination_holds::bytes && (!dest.known || !source.known);
    bool might_be_the_report =
        report.kind == file_identity::regular && (!dest.known || !report.known);
    if (might_be_the_source || might_be_the_report) {
        return destination_verdict::cannot_tell;
    }
    return destination_verdict::may_write;
}
