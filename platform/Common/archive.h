// Archives of the card, read and written with libarchive in-process: no tar program runs.
#pragma once
#include <string>

#include "Common/zt_types.h"

// Result of the archive helpers.
enum ArchiveResult : U32 {
  ZT_ARCHIVE_OK = 0,
  ZT_ARCHIVE_CANNOT_OPEN = 1,    // the archive cannot be opened or read
  ZT_ARCHIVE_MEMBER_REFUSED = 2, // a member fails the checks below: nothing was written
  ZT_ARCHIVE_WRITE_FAILED = 3,   // a member could not be written (what came before it stays)
};

// Unpacks the tar archive archive_path (plain or compressed; host paths, already mapped) into
// the directory dir. Every member is checked before anything is written, and the whole
// archive is refused (nothing written) when one member has an absolute name, a ".." step, a
// symbolic or hard link whose target is absolute or leads out of dir, or is a device node,
// FIFO or socket. Members keep their permission bits without set-id bits; owners are not
// restored. *why, when given, names the refused member or the failure.
ArchiveResult Archive_Unpack(const std::string& archive_path, const std::string& dir, std::string* why = nullptr);

// Writes the file file_path as the only member member_name of the gzip-compressed tar archive
// archive_path (written beside it and renamed into place). Host paths, already mapped.
ArchiveResult Archive_PackFile(const std::string& file_path, const std::string& member_name,
                               const std::string& archive_path);

// Writes the directory tree dir as the gzip-compressed tar archive archive_path (written beside
// it and renamed into place): the directory itself as member top_name, everything below it as
// top_name + "/" + its relative path, in name order. Regular files and directories are packed;
// a symbolic link is packed as a link (never followed); other file types are left out. Host
// paths, already mapped.
ArchiveResult Archive_PackTree(const std::string& dir, const std::string& top_name, const std::string& archive_path);

// Reads the top-level regular member member_name ("name" or "./name") of the tar archive
// archive_path (plain or compressed) into *out; no other member is read out or written
// anywhere. When the name occurs more than once the last one counts, as unpacking would leave
// it. ZT_ARCHIVE_OK with *found false when there is no such member; ZT_ARCHIVE_MEMBER_REFUSED
// when it is not a regular file or is larger than max_size; ZT_ARCHIVE_CANNOT_OPEN when the
// archive cannot be read.
ArchiveResult Archive_ReadMember(const std::string& archive_path, const std::string& member_name, size_t max_size,
                                 std::string* out, bool* found, std::string* why = nullptr);
