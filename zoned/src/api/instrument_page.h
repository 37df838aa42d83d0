// instrument_page.h - the page of one instrument, one self-contained HTML file without script
// or external resources: the crowd's profile now (the share of traders by price band, buy and
// sell apart, the last reported price marked), its history as a heat map (time across, price
// up, shade by share) on the same price axis, and the bands' numbers in a table beside them.
// Also the small pages around it: the sign-in form and the list of instruments.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_INSTRUMENT_PAGE_H
#define CORVANE_ZONED_INSTRUMENT_PAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "history/snapshot.h"
#include "zones/band_index.h"

namespace corvane::zoned {

// The page of `now` (the zones at this moment) and `history` (oldest first).
std::string InstrumentPage(const ZoneSnapshot& now, const std::vector<ZoneSnapshot>& history);

// The instruments with an active user, each a link to its page.
std::string InstrumentListPage(const std::vector<InstrumentLoad>& instruments, std::int64_t now);

// The sign-in form: the token is sent once, in the Authorization header, to the session path,
// which answers with the page's cookie.
std::string SignInPage();

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_INSTRUMENT_PAGE_H
