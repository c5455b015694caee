#include "commands/local_data_harness.h"

namespace velomark::test {

// Installed before any test runs, so the wake-up counts of these tests always see the sends
// (tests that need the sender unset skip themselves when it is set).
const bool kWakeProbeInstalled = (wake_receiver(), true);

}  // namespace velomark::test
