// Archive file layer: the default file-stream functions. A folder "X" on a
// file's path may be replaced by an archive "X.RVA" beside it (the
// outermost such folder wins); the file is then read from inside the
// archive, else from disk. Archives are shared by reference count and stay
// open after their last file closes until the table fills or the layer
// ends.
#include <windows.h>

#include "RaRadaraLog.h"
#include "RoRezedur_.h"
#include "VeRavoroString.h"
#include "ZeZezuDoz.h"
#include "ZiDezaru.h"

namespace {

// Log texts.
const char LOG_DAMAGED_MEMBER[] = "アーカイブ内のファイルのデータが壊れています( %s )";
// Logged by ArchiveFileOpen when every slot of the open-file table is taken; the open then returns
// 0.
const char LOG_TOO_MANY_FILES[] = "同時に開けるファイルの数が限界を超えました";
// Logged by ArchiveFileOpen when no record can be allocated, and also when the count is below the
// limit but no empty slot is found.
const char LOG_NO_MEMORY_FOR_FILE[] = "ファイルの情報を格納するメモリの確保に失敗しました";

}  // namespace

namespace {

// Selects which part of an OpenFileRecord is live: `disk` for FILE_KIND_DISK, `member` and
// `archiveIndex` for FILE_KIND_MEMBER.
enum {
  FILE_KIND_DISK = 0,
  FILE_KIND_MEMBER = 1,
};

// A member's file position after a failed seek or read, or before the first.
const uint64_t FILE_POSITION_UNKNOWN = ~0ull;

// What an asynchronous read still needs from CompletePending once its file is idle; each read,
// seek, tell and end-of-file check completes the earlier one first, so a member has at most one
// outstanding.
enum {
  PENDING_NONE = 0,
  PENDING_PACKED = 1,  // the packed data of the whole file
  PENDING_STORED = 2,  // one read of a stored file
};

// A file inside an archive.
struct MemberState {
  // The shared record this member reads from; it stays allocated while the member is open because
  // releasing a count never frees it.
  ArchiveRecord* archive;
  const ArchiveFileEntry* entry;
  // Size, packed size and data offset of the entry; a packed size equal to ARCHIVE_STORED_64 marks
  // a stored file, read straight from the archive.
  ArchiveEntryInfo info;
  uint64_t dataPosition;      // of its data in the archive
  unsigned char* unpacked;    // a packed file, whole
  unsigned char* packedData;  // while its asynchronous read runs
  FileAccessRecord* file;     // the archive file, opened again for this member
  uint64_t filePosition;      // where `file` stands, or FILE_POSITION_UNKNOWN
  // Read position within the file's unpacked bytes, kept within 0..info.size by seeks and reads.
  uint64_t position;
  // Set when a read finds nothing left, cleared by any seek or successful read; reported by
  // ArchiveFileEof.
  int endOfFile;
  int async;
  int broken;  // its packed data turned out damaged
  int pending;
  // Where the pending read lands: packedData for a packed file, or the caller's buffer for a
  // stored one, which must stay valid until the read completes.
  unsigned char* pendingTarget;
  uint64_t pendingSize;
  // The key offset for the pending bytes, fixed when the read was issued.
  uint64_t pendingKeyPosition;
};

// One open handle's slot in Layer.openFiles; the handle carries its index.
struct OpenFileRecord {
  int kind;
  FileAccessRecord* disk;
  // The slot in Layer.archives whose count this record holds, or -1 for a disk file.
  int archiveIndex;
  MemberState member;
};

// An entry of Layer.archives; refCount counts open members and archive searches, and a record at
// zero stays open until CloseUnusedArchivesLocked runs.
struct SharedArchive {
  int refCount;
  ArchiveRecord record;
  // The upper-cased archive path the record is found by again, such as "C:\GAME.RVA".
  char path[ARCHIVE_PATH_SIZE];
};

// A search on disk or inside an archive.
struct SearchRecord {
  SearchRecord* next;  // live searches
  // Chooses between `disk`, a disk find handle that is -1 when none, and `archiveIndex`, whose
  // count the search holds until FreeSearch.
  int inArchive;
  intptr_t disk;
  int archiveIndex;
  const unsigned char* directory;  // the folder searched
  int isRoot;
  int phase;  // 0 ".", 1 "..", 2 the entries
  // Index, within the folder's entries, of the next one to test; it survives between
  // ArchiveFindNext calls.
  uint64_t nextEntry;
  char pattern[FILE_PATH_SIZE];  // upper-cased last component
};

// Appended after a '.' to a folder prefix; sizeof counts the terminator, so it is 4.
const char ArchiveExtension[] = "RVA";

// The last archive found for a path.
struct ArchiveLookupCache {
  // Cleared when the cached archive fails to reopen and when the layer ends, so the next lookup
  // scans the candidates again.
  int valid;
  char path[ARCHIVE_PATH_SIZE];  // folder prefix + "." + extension
  // Length of the folder prefix before the '.': a path hits the cache when its first prefixLength
  // bytes equal the cached path's and a separator follows.
  int prefixLength;
  // The slot last returned for this path, passed as the hint so a record still open is found
  // without a scan.
  int index;
};

// Everything the layer holds, guarded by the layer lock.
struct ArchiveLayerState {
  // Indexed by a handle's index bits; null slots are free, and openFileCount counts the others.
  OpenFileRecord* openFiles[ARCHIVE_OPEN_FILE_MAX];
  int openFileCount;
  SharedArchive* archives[ARCHIVE_TABLE_MAX];
  int archiveCount;
  SearchRecord* searches;  // live searches, newest first
  // Archive tables opened since StartArchiveLayer, reported by GetArchiveLayerStats.
  int tableLoads;
  int started;
  // Passed to OpenArchiveFileTablesOnly each time OpenArchiveShared opens a new archive; set by
  // SetArchiveKeyText.
  char keyText[ARCHIVE_PATH_SIZE];
  ArchiveLookupCache lookupCache;
};
// Static storage, so every field starts at zero: no files, no archives, no searches, cache
// invalid.
ArchiveLayerState Layer;

OnceLockRecord LayerLock;

// Holds the layer lock for its scope, so every return path of a guarded function releases it.
struct LayerGuard {
  LayerGuard() { ENTER_ONCE_LOCK(&LayerLock); }
  ~LayerGuard() { LeaveOnceLock(&LayerLock); }
};

// ---------------------------------------------------------------------------
// Shared archives

void CloseSharedArchive(int index) {
  // Frees the record whatever its count; the callers hold the layer lock and pick only records at
  // zero.
  SharedArchive* shared = Layer.archives[index];
  CloseArchive(&shared->record);
  MemFree(shared);
  Layer.archives[index] = nullptr;
  --Layer.archiveCount;
}

// Closes each record whose count is zero, the archives kept open after their last file or search
// ended; always returns 0. The caller holds the layer lock.
int CloseUnusedArchivesLocked() {
  for (int i = 0; i < ARCHIVE_TABLE_MAX; ++i)
    if (Layer.archives[i] != nullptr && Layer.archives[i]->refCount <= 0) CloseSharedArchive(i);
  return 0;
}

// The index of the open archive at `path` with its count raised, opening
// it when needed; -1 when it does not open.
int OpenArchiveShared(int hint, const char* path) {
  // The hint skips the scan when the cached slot still holds the same path; either way the count
  // rises, so each success must be paired with a ReleaseSharedArchive.
  if (hint >= 0 && hint < ARCHIVE_TABLE_MAX && Layer.archives[hint] != nullptr &&
      CompareStrings(Layer.archives[hint]->path, path) == 0) {
    ++Layer.archives[hint]->refCount;
    return hint;
  }
  // One pass looks for the path and remembers the first empty slot in case the path is not there.
  int freeIndex = -1;
  for (int i = 0; i < ARCHIVE_TABLE_MAX; ++i) {
    if (Layer.archives[i] == nullptr) {
      if (freeIndex < 0) freeIndex = i;
    } else if (CompareStrings(Layer.archives[i]->path, path) == 0) {
      ++Layer.archives[i]->refCount;
      return i;
    }
  }
  // When the table is full, records at zero are closed to make room; if all are still in use the
  // open fails with -1.
  if (Layer.archiveCount >= ARCHIVE_TABLE_MAX || freeIndex < 0) {
    CloseUnusedArchivesLocked();
    if (Layer.archiveCount >= ARCHIVE_TABLE_MAX) return -1;
    for (int i = 0; i < ARCHIVE_TABLE_MAX && freeIndex < 0; ++i)
      if (Layer.archives[i] == nullptr) freeIndex = i;
    if (freeIndex < 0) return -1;
  }
  if (GetStringLength(path) >= ARCHIVE_PATH_SIZE) return -1;
  SharedArchive* shared = static_cast<SharedArchive*>(MEM_ALLOC(sizeof(SharedArchive)));
  if (shared == nullptr) return -1;
  if (OpenArchiveFileTablesOnly(&shared->record, path, Layer.keyText) != 0) {
    MemFree(shared);
    return -1;
  }
  shared->refCount = 1;
  CopyString(shared->path, path);
  Layer.archives[freeIndex] = shared;
  ++Layer.archiveCount;
  // Counts real table loads, not reuse of an open record.
  ++Layer.tableLoads;
  return freeIndex;
}

void ReleaseSharedArchive(int index) {
  // Out-of-range and empty slots are ignored, and the count never goes below zero; a record
  // reaching zero stays in the table for reuse.
  if (index < 0 || index >= ARCHIVE_TABLE_MAX || Layer.archives[index] == nullptr) return;
  if (Layer.archives[index]->refCount > 0) --Layer.archives[index]->refCount;
}

// Upper-cased full path of `path`; -1 when it cannot be made.
int MakeUpperFullPath(const char* path, char* full) {
  // The lookup compares upper-cased full paths, so paths differing only in case or in relative
  // form reach the same archive.
  if (path == nullptr || BuildAbsolutePath(path, full, ARCHIVE_PATH_SIZE, nullptr) != 0) return -1;
  UpperCaseString(full);
  return 0;
}

// The archive standing for one of the folders of the upper-cased full
// path, with its count raised; `inside` gets the offset of the path inside
// it. -1 when none does.
int FindArchiveForPath(const char* full, int* inside) {
  const int length = GetStringLength(full);
  // The cached prefix is tried first: with cache "C:\GAME.RVA" and prefix 7, the path
  // "C:\GAME\BG.PNG" matches its first 7 bytes with a separator at 7, so the record is reopened
  // and inside becomes 8, "BG.PNG".
  if (Layer.lookupCache.valid) {
    const int prefix = Layer.lookupCache.prefixLength;
    if (prefix < length && CompareStringsLimited(full, Layer.lookupCache.path, prefix) == 0 &&
        IsPathSeparator(full[prefix])) {
      const int index = OpenArchiveShared(Layer.lookupCache.index, Layer.lookupCache.path);
      if (index >= 0) {
        Layer.lookupCache.index = index;
        *inside = prefix + 1;
        return index;
      }
      // The cached archive no longer opens, so the scan below looks for another candidate.
      Layer.lookupCache.valid = 0;
    }
  }

  // The first candidate folder follows the drive, or the server and share
  // of a network path.
  const int charSet = GetCharSet();
  // For "\\SERVER\SHARE\DIR\F" the skips leave i at the 'D' of DIR, and a path ending within the
  // server or share has no candidate; "C:\X" starts at 3 and "\X" at 1.
  int i = 0;
  if (IsPathSeparator(full[0]) && IsPathSeparator(full[1])) {
    i = 2;
    for (int skip = 0; skip < 2; ++skip) {
      while (full[i] != '\0' && !IsPathSeparator(full[i]))
        i += IsLeadByte(static_cast<unsigned char>(full[i]), charSet) && full[i + 1] ? 2 : 1;
      if (full[i] == '\0') return -1;
      ++i;
    }
  } else if (full[0] != '\0' && full[1] == ':') {
    i = IsPathSeparator(full[2]) ? 3 : 2;
  } else if (IsPathSeparator(full[0])) {
    i = 1;
  }

  char candidate[ARCHIVE_PATH_SIZE];
  int componentStart = i;
  // Each separator ends a folder whose prefix plus ".RVA" is tried in turn: for
  // "C:\GAME\DATA\BG.PNG", "C:\GAME.RVA" comes before "C:\GAME\DATA.RVA", and the file name itself
  // is never tried.
  while (full[i] != '\0') {
    const unsigned char c = static_cast<unsigned char>(full[i]);
    if (IsLeadByte(c, charSet) && full[i + 1] != '\0') {
      i += 2;
      continue;
    }
    if (!IsPathSeparator(full[i])) {
      ++i;
      continue;
    }
    // A doubled separator such as "C:\GAME\\X" ends the lookup, so the file is opened from disk.
    if (i == componentStart) return -1;  // empty component
    // The candidate needs i bytes, the '.', three extension bytes and the terminator, i + 1 + 4 in
    // all.
    if (i + 1 + static_cast<int>(sizeof(ArchiveExtension)) >= ARCHIVE_PATH_SIZE) return -1;
    MemCopy(candidate, full, i);
    candidate[i] = '.';
    CopyString(candidate + i + 1, ArchiveExtension);
    const int index = OpenArchiveShared(-1, candidate);
    if (index >= 0) {
      // The hit is cached with its prefix length so later files in the same archive skip the scan.
      Layer.lookupCache.valid = 1;
      CopyString(Layer.lookupCache.path, candidate);
      Layer.lookupCache.prefixLength = i;
      Layer.lookupCache.index = index;
      *inside = i + 1;
      return index;
    }
    ++i;
    componentStart = i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Members

int UnpackMember(MemberState* state, const unsigned char* packed) {
  // The packed data opens with a header whose first two little-endian 32-bit words must repeat the
  // entry's size and packed size; a mismatch fails without unpacking.
  const uint64_t packedSize = state->info.packedSize;
  if (packedSize < LZ_HEAD_SIZE) return -1;
  if (ReadLE32(packed) != state->info.size || ReadLE32(packed + 4) != packedSize) return -1;
  unsigned char scratch[1];
  // An empty file has no buffer, since OpenArchiveMember allocates only above zero, so a one-byte
  // scratch stands in; success needs the unpacked length to equal the entry's size.
  const int result = UnpackLZ(packed, state->unpacked != nullptr ? state->unpacked : scratch);
  return result == static_cast<int>(state->info.size) ? 0 : -1;
}

// Key offset for bytes at `position` of a stored file: counted from the file's size when
// ArchiveScramblesByPart accepts the archive's version, else from the data's absolute place; at
// position 0 it equals the offset OpenArchiveMember uses for packed data.
uint64_t StoredKeyPosition(const MemberState* state, uint64_t position) {
  return ArchiveScramblesByPart(state->archive->header.version) ? state->info.size + position
                                                                : state->dataPosition + position;
}

// Logs the archive's path, not the member's.
void LogDamagedMember(const MemberState* state) { LogPrintf(LOG_DAMAGED_MEMBER, state->archive->path); }

// Completes a pending asynchronous read: unscrambles it, and unpacks a
// packed file.
void CompletePending(MemberState* state) {
  if (state->pending == PENDING_NONE) return;
  while (IsFileAccessIdle(state->file) == 0) SleepThread(1);
  const int complete = state->file->readDone == state->pendingSize;
  // A packed file's data is freed and its file closed whether or not it unpacked; on failure
  // `broken` makes reads and seeks see a size of zero.
  if (state->pending == PENDING_PACKED) {
    int ok = complete;
    if (ok) {
      ApplyArchiveKey(state->packedData, static_cast<size_t>(state->pendingSize), state->pendingKeyPosition,
                      state->archive->key);
      ok = UnpackMember(state, state->packedData) == 0;
    }
    MemFree(state->packedData);
    state->packedData = nullptr;
    // The whole file is in memory now: the archive file is no longer needed.
    CloseFileAccess(state->file);
    state->file = nullptr;
    if (!ok) {
      state->broken = 1;
      LogDamagedMember(state);
    }
  } else if (complete) {
    ApplyArchiveKey(state->pendingTarget, static_cast<size_t>(state->pendingSize), state->pendingKeyPosition,
                    state->archive->key);
  } else {
    // A short stored read is logged and left without the key applied; the position had already
    // moved past it when the read was issued.
    LogDamagedMember(state);
  }
  state->pending = PENDING_NONE;
}

// The non-waiting form of CompletePending for ArchiveFileIdleCheck: 1 when nothing is pending or
// the read finished and was completed here, 0 while it still runs.
int IsPendingDone(MemberState* state) {
  if (state->pending == PENDING_NONE) return 1;
  if (IsFileAccessIdle(state->file) == 0) return 0;
  CompletePending(state);
  return 1;
}

void EndMember(MemberState* state) {
  // Completes first so no read still lands in packedData once it is freed; the fill leaves every
  // pointer null and pending at PENDING_NONE.
  CompletePending(state);
  MemFree(state->unpacked);
  MemFree(state->packedData);
  if (state->file != nullptr) CloseFileAccess(state->file);
  MemFill(state, 0, sizeof(MemberState));
}

// Called under the layer lock.
int OpenArchiveMember(MemberState* state, ArchiveRecord* archive, const char* path, int async) {
  // Zeroed first so every failure path can hand the state to EndMember.
  MemFill(state, 0, sizeof(MemberState));
  while (FinishArchiveAsyncOpen(archive) == 0) SleepThread(0);
  const ArchiveFileEntry* entry = FindArchiveFile(path, archive);
  if (entry == nullptr) return -1;
  state->archive = archive;
  state->entry = entry;
  state->filePosition = FILE_POSITION_UNKNOWN;
  state->async = async ? 1 : 0;
  GetArchiveEntryInfo(archive, entry, &state->info);
  const int packed = state->info.packedSize != ARCHIVE_STORED_64;
  const uint64_t stored = packed ? state->info.packedSize : state->info.size;
  state->dataPosition = archive->header.dataOffset + state->info.dataOffset;
  // The data must lie inside the archive image, and both sizes must fit in 31 bits because they
  // are later passed as int byte counts and compared with UnpackLZ's int result.
  if (state->info.dataOffset > archive->imageSize || !RangeFits(state->dataPosition, stored, archive->imageSize) ||
      state->info.size > 0x7FFFFFFFu || stored > 0x7FFFFFFFu) {
    LogDamagedMember(state);
    return -1;
  }

  // A packed file read at once comes through the archive's own file, which
  // only opens use, under the layer lock; the others get a file of their own.
  const int ownFile = !archive->inMemory && (!packed || state->async || archive->file == nullptr);
  if (ownFile) {
    state->file = OpenFileAccess(archive->path, 0, 1, state->async);
    if (state->file == nullptr) return -1;
  }
  // A stored file is read on demand by ArchiveMemberRead, so nothing more is loaded now.
  if (!packed) return 0;

  if (state->info.size > 0) {
    state->unpacked = static_cast<unsigned char*>(MEM_ALLOC(static_cast<size_t>(state->info.size)));
    if (state->unpacked == nullptr) {
      EndMember(state);
      return -1;
    }
  }
  // An archive held in memory is unpacked straight from its image; no key is applied on this path.
  if (archive->inMemory) {
    if (UnpackMember(state, archive->image + state->dataPosition) != 0) {
      LogDamagedMember(state);
      EndMember(state);
      return -1;
    }
    return 0;
  }

  // The member's own file, or the archive's file when this synchronous packed open borrows it
  // under the caller's lock.
  FileAccessRecord* source = ownFile ? state->file : archive->file;
  state->packedData = static_cast<unsigned char*>(MEM_ALLOC(static_cast<size_t>(stored)));
  if (state->packedData == nullptr || SeekFileAccess(source, static_cast<int64_t>(state->dataPosition), 0) != 0) {
    EndMember(state);
    return -1;
  }
  const uint64_t keyPosition = ArchiveScramblesByPart(archive->header.version) ? state->info.size : state->dataPosition;
  // Only the read is issued: the key and unpacking wait for CompletePending, so the open succeeds
  // before the data is known to be good.
  if (state->async) {
    state->pending = PENDING_PACKED;
    state->pendingTarget = state->packedData;
    state->pendingSize = stored;
    state->pendingKeyPosition = keyPosition;
    ReadFileAccess(state->packedData, static_cast<size_t>(stored), 1, source);
    return 0;
  }
  // Synchronous path: read, unscramble and unpack now; a short read or a bad header fails the
  // open.
  const int read = ReadFileAccess(state->packedData, static_cast<size_t>(stored), 1, source) == 1;
  if (read) ApplyArchiveKey(state->packedData, static_cast<size_t>(stored), keyPosition, archive->key);
  if (!read || UnpackMember(state, state->packedData) != 0) {
    LogDamagedMember(state);
    EndMember(state);
    return -1;
  }
  // The whole file is in memory: no file is kept.
  MemFree(state->packedData);
  state->packedData = nullptr;
  if (state->file != nullptr) CloseFileAccess(state->file);
  state->file = nullptr;
  return 0;
}

// Any pending read completes first. Only whole elements are returned: with size 10, position 4,
// elementSize 4 and count 3, left is 6, count becomes 1, 4 bytes are copied and position reaches
// 8; the next call finds 2 / 4 = 0 elements and sets endOfFile.
size_t ArchiveMemberRead(MemberState* state, void* buffer, size_t elementSize, size_t count) {
  CompletePending(state);
  if (elementSize == 0 || count == 0 || buffer == nullptr) return 0;
  const uint64_t size = state->broken ? 0 : state->info.size;
  if (state->position >= size) {
    state->endOfFile = 1;
    return 0;
  }
  const uint64_t left = size - state->position;
  if (count > left / elementSize) count = static_cast<size_t>(left / elementSize);
  if (count == 0) {
    state->endOfFile = 1;
    return 0;
  }
  const size_t bytes = elementSize * count;
  // Three sources: the unpacked copy of a packed file, the image of an in-memory archive, or the
  // member's file for a stored file.
  if (state->unpacked != nullptr) {
    MemCopy(buffer, state->unpacked + state->position, static_cast<int>(bytes));
  } else if (state->archive->inMemory) {
    MemCopy(buffer, state->archive->image + state->dataPosition + state->position, static_cast<int>(bytes));
  } else {
    const uint64_t at = state->dataPosition + state->position;
    // filePosition records where the file stands, so sequential reads skip the seek; a failure
    // marks it unknown so the next read seeks again.
    if (state->filePosition != at && SeekFileAccess(state->file, static_cast<int64_t>(at), 0) != 0) {
      state->filePosition = FILE_POSITION_UNKNOWN;
      return 0;
    }
    const uint64_t keyPosition = StoredKeyPosition(state, state->position);
    // The count is returned before the bytes arrive; the caller's buffer must stay valid until
    // CompletePending applies the key.
    if (state->async) {
      state->pending = PENDING_STORED;
      state->pendingTarget = static_cast<unsigned char*>(buffer);
      state->pendingSize = bytes;
      state->pendingKeyPosition = keyPosition;
      ReadFileAccess(buffer, bytes, 1, state->file);
    } else {
      if (ReadFileAccess(buffer, bytes, 1, state->file) != 1) {
        state->filePosition = FILE_POSITION_UNKNOWN;
        return 0;
      }
      ApplyArchiveKey(buffer, bytes, keyPosition, state->archive->key);
    }
    state->filePosition = at + bytes;
  }
  state->position += bytes;
  state->endOfFile = 0;
  return count;
}

// Never fails: the target is clamped to 0..size. With size 100, SEEK_END and offset 10 give 100;
// SEEK_CUR from 30 with offset -50 gives 0.
int ArchiveMemberSeek(MemberState* state, int64_t offset, int origin) {
  CompletePending(state);
  const int64_t size = static_cast<int64_t>(state->broken ? 0 : state->info.size);
  int64_t base;
  switch (origin) {
    case FILE_STREAM_SEEK_SET: base = 0; break;
    case FILE_STREAM_SEEK_CUR: base = static_cast<int64_t>(state->position); break;
    case FILE_STREAM_SEEK_END: base = size; break;
    default:
      base = 0;
      offset = 0;
      break;  // as disk files do
  }
  // Compared before adding, so no offset can overflow.
  if (offset < -base) state->position = 0;
  else if (offset > size - base) state->position = static_cast<uint64_t>(size);
  else state->position = static_cast<uint64_t>(base + offset);
  state->endOfFile = 0;
  return 0;
}

// The record of a handle of this layer, or null.
OpenFileRecord* LookupOpenFile(StreamHandle handle) {
  // A handle is a slot index ORed with ARCHIVE_HANDLE_TAG; a handle without the tag, with an index
  // past the table, or naming an empty slot gives null.
  if ((handle & ARCHIVE_HANDLE_TAG) != ARCHIVE_HANDLE_TAG) return nullptr;
  const uintptr_t index = handle & ARCHIVE_HANDLE_INDEX_MASK;
  if (index >= ARCHIVE_OPEN_FILE_MAX) return nullptr;
  return Layer.openFiles[index];
}

// ---------------------------------------------------------------------------
// Wildcards and searches

void FillArchiveInfo(const ArchiveRecord* archive, const ArchiveFileEntry* entry, FileInfoRecord* info) {
  // Fills name, directory flag, size and both times; `info` may be null when only the match is
  // wanted.
  if (info == nullptr) return;
  ArchiveEntryInfo e;
  GetArchiveEntryInfo(archive, entry, &e);
  const char* name = GetArchiveEntryName(archive, entry, 0);
  CopyStringLimited(info->name, name != nullptr ? name : "", FILE_PATH_SIZE - 1);
  info->isDirectory = (e.attributes & ARCHIVE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
  info->size = info->isDirectory ? 0 : e.size;
  FILETIME created, written;
  // Each 64-bit time is split into the FILETIME halves, low 32 bits first, then converted into six
  // local fields.
  created.dwLowDateTime = static_cast<DWORD>(e.creationTime);
  created.dwHighDateTime = static_cast<DWORD>(e.creationTime >> 32);
  written.dwLowDateTime = static_cast<DWORD>(e.lastWriteTime);
  written.dwHighDateTime = static_cast<DWORD>(e.lastWriteTime >> 32);
  int* c = info->creationTime;
  int* w = info->lastWriteTime;
  FileTimeToLocalFields(&created, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
  FileTimeToLocalFields(&written, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5]);
}

void FillDotInfo(const char* name, FileInfoRecord* info) {
  // "." and ".." carry only a name and the directory flag; size and times stay zero.
  if (info == nullptr) return;
  MemFill(info, 0, sizeof(FileInfoRecord));
  CopyString(info->name, name);
  info->isDirectory = 1;
}

// The next entry of a search inside an archive that matches, or -1.
int NextArchiveMatch(SearchRecord* search, FileInfoRecord* info) {
  const ArchiveRecord* archive = &Layer.archives[search->archiveIndex]->record;
  const int charSet = archive->charSet;
  // Phases 0 and 1 offer "." and then "..", the latter only below the root, each only if the
  // pattern matches; phase 2 walks the folder's entries from nextEntry.
  if (search->phase == 0) {
    search->phase = 1;
    if (MatchArchiveWildcard(search->pattern, ".", charSet)) {
      FillDotInfo(".", info);
      return 0;
    }
  }
  if (search->phase == 1) {
    search->phase = 2;
    if (!search->isRoot && MatchArchiveWildcard(search->pattern, "..", charSet)) {
      FillDotInfo("..", info);
      return 0;
    }
  }
  // The folder's entries were checked against the table when it was entered.
  uint64_t count = 0;
  uint64_t first = 0;
  // Fetched on every call: the folder's entry count and the table offset of its first entry.
  if (GetArchiveFolderEntries(archive, search->directory, &count, &first) != 0) return -1;
  const uint64_t entrySize = ArchiveFileEntrySize(archive->header.version);
  while (search->nextEntry < count) {
    // Entries are fixed-size records whose size depends on the archive version, so the index is
    // scaled by entrySize.
    const ArchiveFileEntry* entry = reinterpret_cast<const ArchiveFileEntry*>(archive->fileTable + first +
                                                                              search->nextEntry * entrySize);
    ++search->nextEntry;
    const char* upper = GetArchiveEntryName(archive, entry, 1);
    if (upper == nullptr || !MatchArchiveWildcard(search->pattern, upper, charSet)) continue;
    FillArchiveInfo(archive, entry, info);
    return 0;
  }
  return -1;
}

void FreeSearch(SearchRecord* search) {
  // Unlinks through a pointer to each link so the head needs no special case, then gives back what
  // the search holds.
  for (SearchRecord** link = &Layer.searches; *link != nullptr; link = &(*link)->next)
    if (*link == search) {
      *link = search->next;
      break;
    }
  if (search->inArchive) ReleaseSharedArchive(search->archiveIndex);
  else if (search->disk != -1) CloseFileFind(search->disk);
  MemFree(search);
}

SearchRecord* LookupSearch(intptr_t handle) {
  // A handle is a record's address; only addresses on the live list are returned, so a closed
  // handle gives null without being used.
  for (SearchRecord* search = Layer.searches; search != nullptr; search = search->next)
    if (reinterpret_cast<intptr_t>(search) == handle) return search;
  return nullptr;
}

// Sets a search inside an archive over the folder of `inside` (a path
// inside the archive whose last component is the pattern). -1 when the
// folder is not there.
int StartArchiveSearch(SearchRecord* search, const char* inside) {
  ArchiveRecord* archive = &Layer.archives[search->archiveIndex]->record;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(inside);
  int last = 0;
  // Finds the byte after the last separator, stepping over double-byte pairs: for "DATA\*.PNG"
  // last is 5, the pattern "*.PNG" and the folder "DATA\". A path ending in a separator has no
  // pattern and fails.
  for (int i = 0; p[i] != 0;) {
    if (ArchiveIsLeadByte(p[i], archive->charSet) && p[i + 1] != 0) {
      i += 2;
      continue;
    }
    if (IsPathSeparator(p[i])) last = i + 1;
    ++i;
  }
  if (inside[last] == '\0' || GetStringLength(inside + last) >= FILE_PATH_SIZE) return -1;
  CopyString(search->pattern, inside + last);

  char folder[ARCHIVE_PATH_SIZE];
  MemCopy(folder, inside, last);
  folder[last] = '\0';
  // The folder is resolved from the root: the current directory is set to the root for the call
  // and put back after, so the archive's own current directory is unchanged.
  unsigned char* saved = archive->currentDirectory;
  archive->currentDirectory = archive->directoryTable;
  const int found = ChangeArchiveDirectory(archive, folder, 1, nullptr);
  search->directory = archive->currentDirectory;
  archive->currentDirectory = saved;
  if (found != 0) return -1;
  search->isRoot = search->directory == archive->directoryTable;
  // The folder's entries must lie inside the file table.
  return GetArchiveFolderEntries(archive, search->directory, nullptr, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// File-stream slots

StreamHandle ArchiveFileOpen(const char* path, int cacheFlag, int blockFlag, int asyncFlag) {
  if (path == nullptr) return 0;
  // The lock spans the whole open: slot choice, archive table and any synchronous packed read
  // through the archive's file.
  LayerGuard guard;
  if (Layer.openFileCount >= ARCHIVE_OPEN_FILE_MAX) {
    LogPrintf(LOG_TOO_MANY_FILES);
    return 0;
  }
  int index = 0;
  while (index < ARCHIVE_OPEN_FILE_MAX && Layer.openFiles[index] != nullptr) ++index;
  OpenFileRecord* record = index < ARCHIVE_OPEN_FILE_MAX
                               ? static_cast<OpenFileRecord*>(MEM_ALLOC(sizeof(OpenFileRecord)))
                               : nullptr;
  if (record == nullptr) {
    LogPrintf(LOG_NO_MEMORY_FOR_FILE);
    return 0;
  }
  MemFill(record, 0, sizeof(OpenFileRecord));
  record->archiveIndex = -1;

  char full[ARCHIVE_PATH_SIZE];
  int inside = 0;
  // Only the lookup uses the upper-cased full path; a disk open keeps the caller's path as given.
  const int archiveIndex = MakeUpperFullPath(path, full) == 0 ? FindArchiveForPath(full, &inside) : -1;
  int opened;
  if (archiveIndex < 0) {
    record->kind = FILE_KIND_DISK;
    record->disk = OpenFileAccess(path, cacheFlag, 1, asyncFlag);
    opened = record->disk != nullptr;
  } else {
    record->kind = FILE_KIND_MEMBER;
    record->archiveIndex = archiveIndex;
    opened = OpenArchiveMember(&record->member, &Layer.archives[archiveIndex]->record, full + inside, asyncFlag) == 0;
    // The count raised by FindArchiveForPath is given back when the member does not open.
    if (!opened) ReleaseSharedArchive(archiveIndex);
  }
  if (!opened) {
    MemFree(record);
    return 0;
  }
  Layer.openFiles[index] = record;
  ++Layer.openFileCount;
  // For slot 3 the handle is 3 | ARCHIVE_HANDLE_TAG, so a valid handle is never 0, the failure
  // value.
  return static_cast<StreamHandle>(index) | ARCHIVE_HANDLE_TAG;
}

int ArchiveFileClose(StreamHandle handle) {
  LayerGuard guard;
  OpenFileRecord* record = LookupOpenFile(handle);
  if (record == nullptr) return -1;
  if (record->kind == FILE_KIND_MEMBER) {
    // Releasing before EndMember works because releasing never frees the record, and the lock held
    // here keeps CloseUnusedArchivesLocked from freeing it meanwhile.
    ReleaseSharedArchive(record->archiveIndex);
    EndMember(&record->member);
  } else {
    CloseFileAccess(record->disk);
  }
  MemFree(record);
  Layer.openFiles[handle & ARCHIVE_HANDLE_INDEX_MASK] = nullptr;
  --Layer.openFileCount;
  return 0;
}

int64_t ArchiveFileTell(StreamHandle handle) {
  OpenFileRecord* record = LookupOpenFile(handle);
  if (record == nullptr) return -1;
  if (record->kind == FILE_KIND_DISK) return static_cast<int64_t>(GetFileAccessPosition(record->disk));
  CompletePending(&record->member);
  return static_cast<int64_t>(record->member.position);
}

int ArchiveFileSeek(StreamHandle handle, int64_t offset, int origin) {
  OpenFileRecord* record = LookupOpenFile(handle);
  if (record == nullptr) return -1;
  // Disk files return SeekFileAccess's result; members are clamped and always return 0.
  if (record->kind == FILE_KIND_DISK) return SeekFileAccess(record->disk, offset, origin);
  return ArchiveMemberSeek(&record->member, offset, origin);
}

size_t ArchiveFileRead(void* buffer, size_t elementSize, size_t count, StreamHandle handle) {
  OpenFileRecord* record = LookupOpenFile(handle);
  // An unknown handle reads nothing: the slot's callers (the Ogg reader among
  // them) take the result as a count, and -1 would read as SIZE_MAX elements.
  if (record == nullptr) return 0;
  if (record->kind == FILE_KIND_DISK) return ReadFileAccess(buffer, elementSize, count, record->disk);
  return ArchiveMemberRead(&record->member, buffer, elementSize, count);
}

int ArchiveFileEof(StreamHandle handle) {
  OpenFileRecord* record = LookupOpenFile(handle);
  if (record == nullptr) return -1;
  if (record->kind == FILE_KIND_DISK) return IsFileAccessEnd(record->disk);
  CompletePending(&record->member);
  // An unknown handle and a member at its end both give -1; a member not at its end gives 0.
  return record->member.endOfFile ? -1 : 0;
}

int ArchiveFileIdleCheck(StreamHandle handle) {
  OpenFileRecord* record = LookupOpenFile(handle);
  if (record == nullptr) return -1;
  if (record->kind == FILE_KIND_DISK) return IsFileAccessIdle(record->disk);
  return IsPendingDone(&record->member);
}

int ArchiveLayerSetCurrentDir(const char* path) { return FileAccessSetCurrentDir(path); }

int ArchiveLayerGetCurrentDir(char* buffer) { return FileAccessGetCurrentDir(buffer); }

// Returns the SearchRecord's address, or -1; `info` gets the first match, and a search with no
// match at all fails.
intptr_t ArchiveFindFirst(const char* pattern, FileInfoRecord* info) {
  if (pattern == nullptr) return -1;
  LayerGuard guard;
  SearchRecord* search = static_cast<SearchRecord*>(MEM_ALLOC(sizeof(SearchRecord)));
  if (search == nullptr) return -1;
  MemFill(search, 0, sizeof(SearchRecord));
  search->disk = -1;
  search->archiveIndex = -1;

  char full[ARCHIVE_PATH_SIZE];
  int inside = 0;
  const int archiveIndex = MakeUpperFullPath(pattern, full) == 0 ? FindArchiveForPath(full, &inside) : -1;
  if (archiveIndex >= 0) {
    search->inArchive = 1;
    search->archiveIndex = archiveIndex;
    // A missing folder or no first match gives the archive count back and frees the record.
    if (StartArchiveSearch(search, full + inside) != 0 || NextArchiveMatch(search, info) != 0) {
      ReleaseSharedArchive(archiveIndex);
      MemFree(search);
      return -1;
    }
  } else {
    search->disk = FindFirstFileEntry(pattern, info);
    if (search->disk == -1) {
      MemFree(search);
      return -1;
    }
  }
  // Pushed at the head, so the live list runs newest first.
  search->next = Layer.searches;
  Layer.searches = search;
  return reinterpret_cast<intptr_t>(search);
}

int ArchiveFindNext(intptr_t handle, FileInfoRecord* info) {
  LayerGuard guard;
  SearchRecord* search = LookupSearch(handle);
  if (search == nullptr) return -1;
  if (!search->inArchive) return FindNextFileEntry(search->disk, info);
  return NextArchiveMatch(search, info);
}

int ArchiveFindClose(intptr_t handle) {
  LayerGuard guard;
  SearchRecord* search = LookupSearch(handle);
  if (search == nullptr) return -1;
  FreeSearch(search);
  return 0;
}

const FileStreamFunctionTable* GetArchiveFileFunctions() {
  // The entries follow the field order of FileStreamFunctionTable; being static, the returned
  // pointer stays valid for the whole run.
  static const FileStreamFunctionTable table = {
      ArchiveFileOpen,           ArchiveFileClose, ArchiveFileTell,      ArchiveFileSeek,
      ArchiveFileRead,           ArchiveFileEof,   ArchiveFileIdleCheck, ArchiveLayerSetCurrentDir,
      ArchiveLayerGetCurrentDir, ArchiveFindFirst, ArchiveFindNext,      ArchiveFindClose};
  return &table;
}

// ---------------------------------------------------------------------------
// Layer control

int StartArchiveLayer() {
  LayerGuard guard;
  if (Layer.started) return -1;
  // Archives left at zero from an earlier run are closed and the load count restarts.
  CloseUnusedArchivesLocked();
  Layer.tableLoads = 0;
  Layer.started = 1;
  return 0;
}

// The layer lock stays alive until the process ends: another thread may be
// entering it at this very moment, and deleting it under that thread would
// break it.
int EndArchiveLayer() {
  LayerGuard guard;
  if (!Layer.started) return -1;
  // Archives still used by open files or searches stay open; only records at zero close.
  CloseUnusedArchivesLocked();
  Layer.lookupCache.valid = 0;
  Layer.started = 0;
  return 0;
}

void SetArchiveKeyText(const char* keyText) {
  LayerGuard guard;
  // Null is stored as empty and longer text is cut to ARCHIVE_PATH_SIZE - 1 bytes; archives opened
  // afterwards receive this text.
  CopyStringLimited(Layer.keyText, keyText != nullptr ? keyText : "", ARCHIVE_PATH_SIZE - 1);
}

int CloseUnusedArchives() {
  LayerGuard guard;
  return CloseUnusedArchivesLocked();
}

// Bytes compare exactly, with no case folding here; '?' takes one byte of the name. "*.PNG"
// matches "BG.PNG", while "*A" does not match "BAA", because the star stops at the first A and "A"
// is left over.
int MatchArchiveWildcard(const char* pattern, const char* name, int charSet) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
  const unsigned char* n = reinterpret_cast<const unsigned char*>(name);
  for (;;) {
    // The end of both matches; the end of only one does not, so "T*" does
    // not match "T".
    if (*p == 0) return *n == 0;
    if (*n == 0) return 0;
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == 0) return 1;
      // Forward to the first byte equal to the one after the run; no
      // backtracking.
      while (*n != 0 && *n != *p) ++n;
      if (*n == 0) return 0;
      ++p;
      ++n;
      continue;
    }
    // A double-byte character must match the pattern's pair exactly; '?' and '*' act on single
    // bytes.
    if (ArchiveIsLeadByte(*p, charSet) && p[1] != 0) {
      if (n[0] != p[0] || n[1] != p[1]) return 0;
      p += 2;
      n += 2;
      continue;
    }
    if (*p != '?' && *p != *n) return 0;
    ++p;
    ++n;
  }
}

int GetArchiveLayerStats(ArchiveLayerStats* stats) {
  if (stats == nullptr) return -1;
  // The three counts are read under the lock, so they describe one moment.
  LayerGuard guard;
  stats->openArchives = Layer.archiveCount;
  stats->openFiles = Layer.openFileCount;
  stats->tableLoads = Layer.tableLoads;
  return 0;
}
