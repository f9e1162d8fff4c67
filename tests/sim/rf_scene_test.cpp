// The RF scene: carriers per port, the nearest within the capture range, tuned frequencies.
#include <gtest/gtest.h>

#include "rf/scene.h"

namespace {

namespace rf = zt_sim::rf;

rf::Carrier At(uint32_t hz, int32_t offset = 0) {
  rf::Carrier c;
  c.frequency_hz = hz;
  c.offset_hz = offset;
  return c;
}

TEST(RfScene, TheNearestCarrierWithinCaptureOnItsOwnPort) {
  rf::Scene s;
  const int a = s.add(0, At(474000000));
  s.add(0, At(474600000, -200000));  // centre at 474.4 MHz
  s.add(1, At(482000000));
  struct Case {
    unsigned port;
    uint32_t tuned;
    std::optional<uint32_t> found;
  };
  // Distance is measured to the shifted centre, but the nominal frequency is reported: 474.25 MHz
  // is 250 kHz from 474.0 and 150 kHz from 474.4, so the 474.6 carrier wins. 475.0 is 600 kHz from
  // 474.4, outside the 500 kHz capture range.
  for (const Case& c : {Case{0, 474000000, 474000000u}, Case{0, 474250000, 474600000u},
                        Case{0, 475000000, std::nullopt}, Case{1, 474000000, std::nullopt},
                        Case{1, 481700000, 482000000u}, Case{2, 474000000, std::nullopt}}) {
    SCOPED_TRACE(c.tuned);
    const auto got = s.at(c.port, c.tuned, 500000);
    ASSERT_EQ(got.has_value(), c.found.has_value());
    if (got) {
      EXPECT_EQ(got->frequency_hz, *c.found);
    }
  }
  s.remove(0, a);
  // With the first carrier gone, the one centred at 474.4 MHz is 400 kHz away and still captured.
  EXPECT_EQ(s.at(0, 474000000, 500000)->frequency_hz, 474600000u);
  s.clear(0);
  EXPECT_TRUE(s.carriers(0).empty());
  EXPECT_EQ(s.carriers(1).size(), 1u);
}

TEST(RfScene, ReceivedNeedsATunedPort) {
  rf::Scene s;
  s.add(3, At(690000000));
  EXPECT_FALSE(s.tuned(3));
  EXPECT_FALSE(s.received(3, 500000));
  s.set_tuned(3, 690100000);
  EXPECT_EQ(s.tuned(3), 690100000u);
  EXPECT_TRUE(s.received(3, 500000));
  // The carrier lies 100 kHz from the tuned frequency, inside 500 kHz but outside 50 kHz.
  EXPECT_FALSE(s.received(3, 50000));
}

}  // namespace
