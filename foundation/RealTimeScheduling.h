#pragma once

namespace Tr {

// Asks the scheduler to run the calling thread under a real-time policy, at
// the given priority or at the highest one the user's limits allow
// (RLIMIT_RTPRIO), as audio software does. Returns whether that worked; a
// refusal is normal for an ordinary user and changes nothing. Only for
// threads that wait between short pieces of work: a real-time thread that
// polls would starve the rest of its processor.
bool requestRealTimeScheduling(int preferredPriority);

} // namespace Tr
