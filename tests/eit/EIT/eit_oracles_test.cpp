// The decoders the EIT tests check against: a section with a wrong CRC_32 is counted, never
// just left out, so that a test expecting only good sections can fail.
#include "eit_oracles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "hal/paths.h"
#include "sandbox.h"

TEST(EitOracles, CountASectionWithAWrongCrc) {
  std::ifstream in(zt_test::testdata_dir() + "/broadcast-fr-iso6937.eit.ts", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string ts = ss.str();
  ASSERT_GT(ts.size(), 4u * 188);
  zt_test::write_file("/tmp/good.ts", ts);
  ts[3 * 188 + 50] ^= 0x01;  // inside one section of the fourth packet
  zt_test::write_file("/tmp/bad.ts", ts);

  struct Counts {
    unsigned dvbpsi, tshark;
  };
  auto bad_sections = [](const std::string& card_path) {
    const std::string file = hal::path(card_path);
    const eit_test::TsharkResult tsh = eit_test::tshark_decode(file);
    EXPECT_TRUE(tsh.ran);
    return Counts{eit_test::dvbpsi_decode(file, 0x12).bad_crc, tsh.bad_crc};
  };
  const Counts good = bad_sections("/tmp/good.ts");
  EXPECT_EQ(good.dvbpsi, 0u);
  EXPECT_EQ(good.tshark, 0u);
  const Counts bad = bad_sections("/tmp/bad.ts");
  EXPECT_EQ(bad.dvbpsi, 1u);
  EXPECT_EQ(bad.tshark, 1u);
}
