// What the server sent, checked against its own lengths before a count in it is trusted:
// libxcb reads as many bytes as a reply's length says, and its accessors and iterators trust
// the counts inside, so a server that announces more than it sent would have them read past
// the end.
#pragma once

#include "display/x11/MainScreen.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <vector>

namespace nelk::display::x11 {

// libxcb keeps the set-up as the server sent it, and its iterators trust the counts in it: a
// server that announces more formats, screens, depths or visuals than it sent would have them
// read past the end. This walks every list with those iterators and checks each step against
// the set-up's own length before it reads a count.
bool SetupHolds(const xcb_setup_t* setup);

// Whether a reply holds the lists that its counts announce after its fixed part. libxcb reads
// as many bytes as the reply's length says, and its accessors trust the counts.
template <typename ReplyType> bool ReplyHolds(const ReplyType* reply, uint64 list_bytes)
{
    return 32 + uint64(reply->length) * 4 >= sizeof(ReplyType) + list_bytes;
}

// The monitors of a RandR 1.5 reply, each checked against the reply's length before its count
// of outputs is used to find the next: libxcb's iterator trusts those counts. A reply that
// does not hold what it announces counts as no list.
std::vector<MonitorArea> MonitorsOf(const xcb_randr_get_monitors_reply_t* reply);

} // namespace nelk::display::x11
