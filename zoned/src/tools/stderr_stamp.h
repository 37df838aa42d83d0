// stderr_stamp.h - the time stamp in front of each line corvane-zoned writes on standard error:
// none under journald, which stamps every line itself, and UTC to the millisecond elsewhere (a
// terminal, a file, another supervisor).
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_STDERR_STAMP_H
#define CORVANE_ZONED_STDERR_STAMP_H

#include <string>

namespace corvane::zoned {

// True when standard error is the stream systemd named in JOURNAL_STREAM ("device:inode").
bool StderrIsJournal();

// "2024-03-08T20:05:09.123Z " now, or "" when standard error goes to the journal (asked once).
std::string StderrStamp();

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_STDERR_STAMP_H
