// Upgrade image signer. The private key stays with whoever builds images; the card holds only
// the public key (/zentor_app/app/upgrade.pub).
//
//   zt-sign-image keygen SECRET_KEY_FILE PUBLIC_KEY_FILE
//       a new Ed25519 key pair: the secret key as 128 hex digits (file mode 0600), the public
//       key as 64 hex digits, each followed by a line feed.
//   zt-sign-image sign SECRET_KEY_FILE PAYLOAD_TAR IMAGE BOARD_TYPE MACHINE_TYPE VERSION
//       the image: a 256-byte header (sync word, board and machine type, payload length and
//       CRC, the version text such as V1.2.3.beta) followed by the tar payload, signed over
//       header bytes 0-147 and the payload, the signature in header bytes 148-211.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Common/tools.h"
#include "Common/upgrade_image.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: zt-sign-image keygen SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
          "       zt-sign-image sign SECRET_KEY_FILE PAYLOAD_TAR IMAGE BOARD_TYPE MACHINE_TYPE VERSION\n");
  return 2;
}

std::string hex(const unsigned char* p, size_t n) {
  std::string out(2 * n + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), p, n);
  out.pop_back();
  return out + "\n";
}

bool write_file(const std::string& path, const std::string& data, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0 && write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ok = fsync(fd) == 0 && ok;
  return close(fd) == 0 && ok;
}

bool read_file(const std::string& path, std::vector<unsigned char>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), {});
  return true;
}

void put_le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

int keygen(const std::string& secret_path, const std::string& public_path) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const bool ok = write_file(secret_path, hex(sk, sizeof sk), 0600) && write_file(public_path, hex(pk, sizeof pk), 0644);
  sodium_memzero(sk, sizeof sk);
  if (!ok) {
    fprintf(stderr, "zt-sign-image: cannot write the key files\n");
    return 1;
  }
  return 0;
}

int sign(char** a) {
  std::vector<unsigned char> text, payload;
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  size_t got = 0;
  if (!read_file(a[0], text) ||
      sodium_hex2bin(sk, sizeof sk, reinterpret_cast<const char*>(text.data()), text.size(), "\n", &got, nullptr) != 0 ||
      got != sizeof sk) {
    fprintf(stderr, "zt-sign-image: %s is not a secret key file\n", a[0]);
    return 1;
  }
  sodium_memzero(text.data(), text.size());
  if (!read_file(a[1], payload) || payload.size() > 0xFFFFFFFFu) {
    fprintf(stderr, "zt-sign-image: cannot read %s\n", a[1]);
    return 1;
  }
  const std::string version = a[5];
  if (version.size() >= 20) {
    fprintf(stderr, "zt-sign-image: the version text is at most 19 characters\n");
    return 1;
  }
  std::vector<unsigned char> image(ZT_UPGRADE_HEADER_LEN, 0);
  unsigned char* h = image.data();
  put_le32(h + offsetof(ImageHeader_t, SyncFlag), ZT_UPGRADE_SYNC_FLAG);
  put_le32(h + offsetof(ImageHeader_t, HeaderVersion), 1);
  put_le32(h + offsetof(ImageHeader_t, HeaderLength), ZT_UPGRADE_HEADER_LEN);
  put_le32(h + offsetof(ImageHeader_t, BoardType), static_cast<uint32_t>(strtoul(a[3], nullptr, 0)));
  put_le32(h + offsetof(ImageHeader_t, DataLength), static_cast<uint32_t>(payload.size()));
  put_le32(h + offsetof(ImageHeader_t, DataCRC32),
           Common_CRCCalculate(payload.data(), static_cast<U32>(payload.size()), 0));
  memcpy(h + offsetof(ImageHeader_t, ucSoftwareVersion), version.data(), version.size());
  put_le32(h + offsetof(ImageHeader_t, MachineType), static_cast<uint32_t>(strtoul(a[4], nullptr, 0)));
  std::vector<unsigned char> message(h, h + ZT_UPGRADE_SIGNED_HEADER_LEN);
  message.insert(message.end(), payload.begin(), payload.end());
  crypto_sign_detached(h + ZT_UPGRADE_SIGNATURE_OFFSET, nullptr, message.data(), message.size(), sk);
  sodium_memzero(sk, sizeof sk);
  image.insert(image.end(), payload.begin(), payload.end());
  if (!write_file(a[2], std::string(image.begin(), image.end()), 0644)) {
    fprintf(stderr, "zt-sign-image: cannot write %s\n", a[2]);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  if (argc == 4 && strcmp(argv[1], "keygen") == 0) return keygen(argv[2], argv[3]);
  if (argc == 8 && strcmp(argv[1], "sign") == 0) return sign(argv + 2);
  return usage();
}
