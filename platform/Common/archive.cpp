/*
 * Unpacks, packs and reads tar archives through libarchive. Unpacking opens the archive twice: the
 * first pass runs check_member() on the members, the second checks again and writes each one under
 * the target directory. Both packing functions write to a ".tmp" file and rename it over the
 * archive only after a successful close, so a failed pack leaves an earlier archive in place.
 * Reading one member walks the headers to the end, because a later member of the same name
 * replaces an earlier one. The unique_ptr wrappers free the libarchive handles on every return
 * path.
 */
#include "Common/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <vector>

namespace {

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadCloser>;
using WriteArchive = std::unique_ptr<archive, WriteCloser>;

constexpr size_t kBlock = 10240;

// Null stands for both a failed allocation and a failed open, so callers need one test. Each call
// starts again at the first header, which is why Archive_Unpack() calls it once per pass.
ReadArchive open_reader(const std::string& path) {
  ReadArchive a(archive_read_new());
  if (!a) return a;
  archive_read_support_filter_all(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), kBlock) != ARCHIVE_OK) a.reset();
  return a;
}

// Splits a relative name into its steps, dropping "" and "."; false when a step is "..".
bool steps_of(const std::string& name, std::vector<std::string>& out) {
  out.clear();
  size_t pos = 0;
  // The <= also takes in the step after the last slash. "a//./b" gives the steps "a", "", "." and
  // "b", of which "a" and "b" are kept; then pos passes the size and the loop ends.
  while (pos <= name.size()) {
    size_t end = name.find('/', pos);
    if (end == std::string::npos) end = name.size();
    const std::string step = name.substr(pos, end - pos);
    if (step == "..") return false;
    if (!step.empty() && step != ".") out.push_back(step);
    pos = end + 1;
  }
  return true;
}

// A member name that stays inside the directory: relative, without "..", not empty.
bool name_inside(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '/') return false;
  std::vector<std::string> steps;
  // A name such as "./" leaves no steps and is refused like an empty one.
  return steps_of(name, steps) && !steps.empty();
}

// A symbolic link's target, followed from the member's own directory, stays inside. The
// check is on the names: the link's directory and the target's steps.
bool symlink_inside(const char* member, const char* target) {
  if (target == nullptr || target[0] == '\0' || target[0] == '/') return false;
  std::vector<std::string> dir;
  // The result can be ignored because check_member() has already passed this name through
  // name_inside().
  steps_of(member, dir);
  // The link's own name is dropped, since its target is resolved from the directory that holds it.
  // For "a/b/link" the depth starts at 2, so "../../c" goes 1, 0, 1 and passes, while "../../../c"
  // fails at its third "..".
  if (!dir.empty()) dir.pop_back();
  size_t depth = dir.size();
  size_t pos = 0;
  const std::string t(target);
  while (pos <= t.size()) {
    size_t end = t.find('/', pos);
    if (end == std::string::npos) end = t.size();
    const std::string step = t.substr(pos, end - pos);
    if (step == "..") {
      // Tested at each step, not on the final depth: from depth 0, "../x" would end at 0 again
      // although it has left the directory.
      if (depth == 0) return false;
      --depth;
    } else if (!step.empty() && step != ".") {
      ++depth;
    }
    pos = end + 1;
  }
  return true;
}

// The reason a member is refused, or "" when it may be written.
std::string check_member(archive_entry* e) {
  const char* name = archive_entry_pathname(e);
  const std::string shown = name ? name : "(no name)";
  if (!name_inside(name)) return "member name leaves the directory: " + shown;
  const char* hard = archive_entry_hardlink(e);
  // A hard link names another member, counted from the top of the archive and not from the link's
  // directory, so it gets the check for member names.
  if (hard != nullptr && !name_inside(hard)) return "hard link leaves the directory: " + shown;
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
    case AE_IFDIR:
      break;
    case AE_IFLNK:
      if (!symlink_inside(name, archive_entry_symlink(e))) return "symbolic link leaves the directory: " + shown;
      break;
    case 0:  // a hard link entry carries no type of its own
      if (hard == nullptr) return "member of no known type: " + shown;
      break;
    default:
      return "device node, FIFO or socket: " + shown;
  }
  return "";
}

// Adds the slash only where dir lacks one: "/a" and "/a/" both give "/a/name".
std::string joined(const std::string& dir, const char* name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  return out + name;
}

}  // namespace

ArchiveResult Archive_Unpack(const std::string& archive_path, const std::string& dir, std::string* why) {
  auto fail = [why](ArchiveResult r, const std::string& text) {
    if (why) *why = text;
    return r;
  };
  // First pass: every member is checked before anything is written.
  {
    ReadArchive a = open_reader(archive_path);
    if (!a) return fail(ZT_ARCHIVE_CANNOT_OPEN, "cannot open " + archive_path);
    archive_entry* e = nullptr;
    int rc;
    while ((rc = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
      const std::string reason = check_member(e);
      if (!reason.empty()) return fail(ZT_ARCHIVE_MEMBER_REFUSED, reason);
    }
    // Any result but ARCHIVE_OK ends the loop, a warning included, and any end but ARCHIVE_EOF
    // refuses the archive while nothing is written yet.
    if (rc != ARCHIVE_EOF) return fail(ZT_ARCHIVE_CANNOT_OPEN, std::string("unreadable archive: ") + archive_error_string(a.get()));
  }

  // Second pass: the members, written under dir.
  ReadArchive a = open_reader(archive_path);
  if (!a) return fail(ZT_ARCHIVE_CANNOT_OPEN, "cannot open " + archive_path);
  // ARCHIVE_EXTRACT_PERM and ARCHIVE_EXTRACT_OWNER are not among the options, so modes go through
  // the process umask without set-id bits, and owners are not restored.
  WriteArchive out(archive_write_disk_new());
  if (!out) return fail(ZT_ARCHIVE_WRITE_FAILED, "no memory");
  // Names are checked above and then placed under dir, so they are absolute when written.
  archive_write_disk_set_options(out.get(),
                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK);
  archive_entry* e = nullptr;
  int rc;
  while ((rc = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
    // The second pass reads the same file: a member changed in between is refused too.
    const std::string reason = check_member(e);
    if (!reason.empty()) return fail(ZT_ARCHIVE_MEMBER_REFUSED, reason);
    // Copied before the entry's path is replaced, so that error texts show the name as it is in
    // the archive.
    const std::string name = archive_entry_pathname(e);
    archive_entry_set_pathname(e, joined(dir, name.c_str()).c_str());
    // The target needs the same prefix as the names, because the member it links to was written
    // under dir.
    if (const char* hard = archive_entry_hardlink(e)) {
      const std::string target = joined(dir, hard);
      archive_entry_set_hardlink(e, target.c_str());
    }
    // libarchive's codes get more negative as they get worse, so this lets warnings pass and stops
    // on failed or fatal results. The tests after the data and at the end of the entry work the
    // same way.
    if (archive_write_header(out.get(), e) < ARCHIVE_WARN)
      return fail(ZT_ARCHIVE_WRITE_FAILED, name + ": " + archive_error_string(out.get()));
    if (archive_entry_size(e) > 0) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      int r;
      while ((r = archive_read_data_block(a.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
        // The offset goes along with each block, so the gaps of a sparse member keep their place.
        if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
          return fail(ZT_ARCHIVE_WRITE_FAILED, name + ": " + archive_error_string(out.get()));
      }
      if (r != ARCHIVE_EOF) return fail(ZT_ARCHIVE_WRITE_FAILED, name + ": " + archive_error_string(a.get()));
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return fail(ZT_ARCHIVE_WRITE_FAILED, name + ": " + archive_error_string(out.get()));
  }
  if (rc != ARCHIVE_EOF) return fail(ZT_ARCHIVE_CANNOT_OPEN, std::string("unreadable archive: ") + archive_error_string(a.get()));
  // Closing applies what libarchive puts off until all members are written, such as directory
  // times, so it can still fail. Here even a warning counts as failure.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return fail(ZT_ARCHIVE_WRITE_FAILED, archive_error_string(out.get()));
  return ZT_ARCHIVE_OK;
}

ArchiveResult Archive_PackFile(const std::string& file_path, const std::string& member_name,
                               const std::string& archive_path) {
  const int fd = open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ZT_ARCHIVE_CANNOT_OPEN;
  struct stat st;
  // Taken from the open descriptor, so type, mode, size and time belong to the same file that is
  // read below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ZT_ARCHIVE_CANNOT_OPEN;
  }
  // Beside the archive, hence normally on the same file system, which rename() needs.
  const std::string tmp = archive_path + ".tmp";
  bool ok = false;
  {
    WriteArchive out(archive_write_new());
    archive_entry* e = archive_entry_new();
    if (out && e && archive_write_add_filter_gzip(out.get()) == ARCHIVE_OK &&
        archive_write_set_format_pax_restricted(out.get()) == ARCHIVE_OK &&
        archive_write_open_filename(out.get(), tmp.c_str()) == ARCHIVE_OK) {
      archive_entry_set_pathname(e, member_name.c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, st.st_mode & 0777);
      archive_entry_set_size(e, st.st_size);
      archive_entry_set_mtime(e, st.st_mtime, 0);
      ok = archive_write_header(out.get(), e) == ARCHIVE_OK;
      char buf[8192];
      la_int64_t left = st.st_size;
      while (ok && left > 0) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // The header has already promised st_size bytes, so an earlier end of the file fails the
        // pack just as a read error does.
        if (n <= 0) {
          ok = false;
          break;
        }
        ok = archive_write_data(out.get(), buf, static_cast<size_t>(n)) == n;
        left -= n;
      }
      // The close comes first in the expression so that it runs even after a failure, and "&& ok"
      // keeps that failure. It writes the end of the archive and flushes the gzip data.
      ok = archive_write_close(out.get()) == ARCHIVE_OK && ok;
    }
    if (e) archive_entry_free(e);
  }
  close(fd);
  // With ok false the rename is not tried, so a partial file cannot replace the archive. The
  // temporary file is removed in both cases.
  if (!ok || rename(tmp.c_str(), archive_path.c_str()) != 0) {
    unlink(tmp.c_str());
    return ZT_ARCHIVE_WRITE_FAILED;
  }
  return ZT_ARCHIVE_OK;
}

namespace {

// Streams the open file fd (size bytes, as it was when opened) as the data of the current
// member; false when the file ends earlier.
bool copy_data(archive* out, int fd, la_int64_t size) {
  char buf[8192];
  la_int64_t left = size;
  while (left > 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    // Leaves out what was appended after the size was taken. With size 10000, the first read may
    // give 8192 and leave 1808; if the next gives 8192 again, only 1808 bytes are written.
    const size_t want = static_cast<size_t>(std::min<la_int64_t>(n, left));
    if (archive_write_data(out, buf, want) != static_cast<la_ssize_t>(want)) return false;
    left -= static_cast<la_int64_t>(want);
  }
  return true;
}

// Writes one member for the file system object at path (not followed when it is a link).
// true when it was written or is of a type that is left out.
bool pack_one(archive* out, const std::string& path, const std::string& name, const std::string& skip) {
  // Keeps the archive being written out of itself when it lies inside the tree. The comparison is
  // on the text of the path, so both must be spelled alike.
  if (path == skip) return true;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  archive_entry* e = archive_entry_new();
  if (e == nullptr) return false;
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> guard(e, archive_entry_free);
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_perm(e, st.st_mode & 0777);
  archive_entry_set_mtime(e, st.st_mtime, 0);
  if (S_ISDIR(st.st_mode)) {
    archive_entry_set_filetype(e, AE_IFDIR);
    archive_entry_set_size(e, 0);
    return archive_write_header(out, e) == ARCHIVE_OK;
  }
  if (S_ISLNK(st.st_mode)) {
    // A link's st_size is the length of its target, but some file systems report 0, and then 255
    // is assumed. The extra byte is for the terminator, which readlink() does not write.
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
    if (n < 0) return false;
    target[static_cast<size_t>(n)] = '\0';
    archive_entry_set_filetype(e, AE_IFLNK);
    archive_entry_set_symlink(e, target.data());
    archive_entry_set_size(e, 0);
    return archive_write_header(out, e) == ARCHIVE_OK;
  }
  if (!S_ISREG(st.st_mode)) return true;  // devices, FIFOs and sockets stay out
  // The path may have changed since lstat(): O_NOFOLLOW fails on a link put there, O_NONBLOCK
  // keeps a FIFO from blocking the open, and the fstat() below checks the type again.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat fst;
  bool ok = fstat(fd, &fst) == 0 && S_ISREG(fst.st_mode);
  if (ok) {
    archive_entry_set_filetype(e, AE_IFREG);
    // The size comes from the open file, not from the earlier lstat(), so that it agrees with what
    // copy_data() reads.
    archive_entry_set_size(e, fst.st_size);
    ok = archive_write_header(out, e) == ARCHIVE_OK && copy_data(out, fd, fst.st_size);
  }
  close(fd);
  return ok;
}

// The directory dir as member name, then its entries in name order, depth first.
bool pack_dir(archive* out, const std::string& dir, const std::string& name, const std::string& skip, int depth) {
  // The top directory has depth 0, so directories down to depth 64 are packed and one at 65 fails
  // the whole pack.
  if (depth > 64) return false;  // deeper than any tree the card keeps
  if (!pack_one(out, dir, name, skip)) return false;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  // The names are collected and the directory closed before going deeper, so recursion does not
  // hold a descriptor per level. Sorting makes the member order independent of readdir().
  std::vector<std::string> names;
  while (const dirent* ent = readdir(d)) {
    const std::string n = ent->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string path = dir + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
    const bool ok = S_ISDIR(st.st_mode) ? pack_dir(out, path, name + "/" + n, skip, depth + 1)
                                        : pack_one(out, path, name + "/" + n, skip);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

ArchiveResult Archive_PackTree(const std::string& dir, const std::string& top_name, const std::string& archive_path) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || top_name.empty()) return ZT_ARCHIVE_CANNOT_OPEN;
  // Trailing slashes would give paths like "/data//x", which no longer match the skip path.
  // "/data/" becomes "/data", while "/" itself is kept.
  std::string root = dir;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const std::string tmp = archive_path + ".tmp";
  bool ok = false;
  {
    WriteArchive out(archive_write_new());
    if (out && archive_write_add_filter_gzip(out.get()) == ARCHIVE_OK &&
        archive_write_set_format_pax_restricted(out.get()) == ARCHIVE_OK &&
        archive_write_open_filename(out.get(), tmp.c_str()) == ARCHIVE_OK) {
      ok = pack_dir(out.get(), root, top_name, tmp, 0);
      ok = archive_write_close(out.get()) == ARCHIVE_OK && ok;
    }
  }
  if (!ok || rename(tmp.c_str(), archive_path.c_str()) != 0) {
    unlink(tmp.c_str());
    return ZT_ARCHIVE_WRITE_FAILED;
  }
  return ZT_ARCHIVE_OK;
}

ArchiveResult Archive_ReadMember(const std::string& archive_path, const std::string& member_name, size_t max_size,
                                 std::string* out, bool* found, std::string* why) {
  if (out == nullptr || found == nullptr) return ZT_ARCHIVE_CANNOT_OPEN;
  *found = false;
  out->clear();
  ReadArchive a = open_reader(archive_path);
  if (!a) {
    if (why) *why = "cannot open " + archive_path;
    return ZT_ARCHIVE_CANNOT_OPEN;
  }
  ArchiveResult result = ZT_ARCHIVE_OK;
  archive_entry* e = nullptr;
  int r;
  // Unlike unpacking, a header read with a warning is still looked at.
  while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
    const char* name = archive_entry_pathname(e);
    if (name == nullptr) continue;
    std::string n(name);
    while (n.size() > 1 && n.back() == '/') n.pop_back();  // a directory's name may end in '/'
    if (n != member_name && n != "./" + member_name) continue;
    *found = true;
    // Drops the content and result of an earlier member of this name, so a good later one also
    // cancels an earlier refusal, and the reverse.
    out->clear();
    result = ZT_ARCHIVE_OK;
    const la_int64_t size = archive_entry_size(e);
    // The size is tested before the buffer is resized, so max_size bounds the allocation. Testing
    // for a negative size first keeps the unsigned cast meaningful.
    if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) != nullptr || size < 0 ||
        static_cast<uint64_t>(size) > max_size) {
      if (why) *why = n + ": not a regular file of at most " + std::to_string(max_size) + " bytes";
      result = ZT_ARCHIVE_MEMBER_REFUSED;
      continue;
    }
    out->resize(static_cast<size_t>(size));
    size_t got = 0;
    while (got < out->size()) {
      const la_ssize_t k = archive_read_data(a.get(), &(*out)[got], out->size() - got);
      // archive_read_data() may give less than asked, hence the loop. Its end and its errors both
      // stop here, and the count below tells whether the member is complete.
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
    if (got != out->size()) {
      if (why) *why = n + ": truncated";
      out->clear();
      return ZT_ARCHIVE_CANNOT_OPEN;
    }
  }
  // An error after the member was read still discards it, because a later one of the same name
  // could have followed.
  if (r != ARCHIVE_EOF) {
    if (why) *why = "cannot read " + archive_path;
    out->clear();
    *found = false;
    return ZT_ARCHIVE_CANNOT_OPEN;
  }
  if (result != ZT_ARCHIVE_OK) out->clear();
  return result;
}
