// Whether the destination may be emptied and written: the verdict on the
// identities of the three files of a run, apart from any system call so that
// every case can be tested anywhere. files.cpp asks it twice.
#pragma once

#include "file_identity.h"

/// True when both identities are known and are one file. A volume of 0 is one
/// the system did not tell (Wine's, for standard handles inherited from the
/// host): the index then decides, which errs towards refusing.
bool same_file(const file_identity& a, const file_identity& b);

/// What the destination holds as it is judged: bytes (or what cannot be
/// told), nothing, or nothing because this run has just created it.
enum class destination_holds { bytes, nothing, nothing_created_now };
/// Whether the destination may be emptied and written, given what the source
/// and standard output are.
enum class destination_verdict { may_write, is_the_source, is_the_report, cannot_tell };
destination_verdict judge_destination(const file_identity& dest, const file_identity& source,
                                      const file_identity& report, destination_holds held);
