// Archive file layer: archives standing in for folders, reading members of
// every version, shared archives, handles, searches and wildcards, limits,
// damaged members, and the archives the command-line packer made at build
// time. Each test works in a fresh current directory with the layer's
// functions installed as the file-stream table.
#include <gtest/gtest.h>

#include <string.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ArchivePacker.h"
#include "DaDode.h"
#include "LogCapture.h"
#include "PackerSamples.h"
#include "RaRadaraLog.h"
#include "RaRadaraSystem.h"
#include "RoRezedur_.h"
#include "TestFiles.h"
#include "ZeZezuDoz.h"
#include "ZiDezaru.h"

namespace {

using test_support::File;
using test_support::FileTimeOf;
using test_support::Folder;
using test_support::LogCapture;
using test_support::NewTempFolder;
using test_support::Options;
using test_support::PixelBytes;
using test_support::RandomBytes;
using test_support::ReadFileBytes;
using test_support::RemoveTree;
using test_support::TextBytes;
using test_support::WriteFileBytes;

// Raw byte images and member contents, compared whole with EXPECT_EQ so a mismatch prints both
// sides.
typedef std::vector<uint8_t> Bytes;

// Five members chosen to cover a pixel image, CRLF text, a 70000-byte random member, an empty
// member and one two folders deep; the fixed seeds 1 and 2 let tests rebuild the expected bytes,
// as SeeksAndPieces does with RandomBytes(70000, 1).
std::vector<PackerEntry> SampleEntries() {
  return {
      File("player\\thiko.png", PixelBytes(30000)),       File("readme.txt", TextBytes("quinsel\r\nimages\r\n")),
      File("data\\enemy_ptn.csv", RandomBytes(70000, 1)), File("empty.bin", {}),
      File("sub\\deep\\noise.bin", RandomBytes(3001, 2)),
  };
}

// Builds without asking for a layout and writes the image to the given path.
void WriteArchive(const std::string& path, const std::vector<PackerEntry>& entries, const PackerOptions& options) {
  Bytes archive;
  std::string error;
  // A failed build ends only this helper, before the file is written; the calling test goes on
  // with the failure recorded and its reads then fail.
  ASSERT_TRUE(BuildArchive(entries, options, &archive, nullptr, &error)) << error;
  WriteFileBytes(path, archive);
}

// Waits until no asynchronous read is pending (at most 10 s). The layer's
// handles show no event to wait on; the reader needs microseconds, so the
// wait gives the processor up to it rather than sleeping a tick per read.
bool WaitIdle(StreamHandle stream) {
  // The subtraction on DWORD stays right across the tick counter's wrap, so the 10 s limit holds
  // at any start value.
  const DWORD start = GetTickCount();
  for (;;) {
    // Only a result of 1 counts as idle; -1, returned for a handle the layer does not know, keeps
    // the loop going until the limit runs out.
    if (FileStreamIdleCheck(stream) == 1) return true;
    if (GetTickCount() - start > 10000) return false;
    SwitchToThread();
  }
}

// The whole file through the file-stream table in uneven pieces; a marker
// byte when it does not open.
Bytes ReadThroughStreams(const std::string& path, int async = 0) {
  const StreamHandle stream = FileStreamOpen(path.c_str(), 0, 1, async);
  // A one-byte vector of 0xEE stands for a failed open, so tests can compare a missing member
  // against Bytes(1, 0xEE) like any other content.
  if (stream == 0) return Bytes(1, 0xEE);
  Bytes bytes;
  // An uneven size puts piece boundaries at varied offsets: 30000 bytes take 38 full pieces of 777
  // and a last one of 474.
  unsigned char buffer[777];
  for (;;) {
    // With an element size of 1 the result counts bytes, so a short final piece is still returned.
    const size_t got = FileStreamRead(buffer, 1, sizeof(buffer), stream);
    // An asynchronous read may still be filling the buffer when the call returns, so the wait
    // comes before the bytes are copied out.
    EXPECT_TRUE(WaitIdle(stream));
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  // The zero-byte read that ended the loop must have left the end flag set.
  EXPECT_NE(0, FileStreamEof(stream));
  EXPECT_EQ(0, FileStreamClose(stream));
  return bytes;
}

// Zero-initialised so that every count reads as 0 should the call leave the record untouched.
ArchiveLayerStats Stats() {
  ArchiveLayerStats stats = {};
  GetArchiveLayerStats(&stats);
  return stats;
}

class ArchiveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the layer starts so that TearDown can tell whether the layer left any blocks
    // allocated.
    allocCount_ = GetAllocCount();
    folder_ = NewTempFolder("arcfile");
    // Relative paths such as "img\\readme.txt" resolve against the fresh folder once it is
    // current; the old directory is saved for TearDown.
    GetCurrentDirectoryA(sizeof(savedDirectory_), savedDirectory_);
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    // StartArchiveLayer gives 0 here because the previous TearDown ended the layer; a second start
    // without an end gives -1, as the last test shows.
    EXPECT_EQ(0, StartArchiveLayer());
    // From here on every FileStream call goes through the archive layer's functions.
    SetupFileStreamFunctions(GetArchiveFileFunctions());
  }
  void TearDown() override {
    // Open files are counted before the layer ends, since ending it would release them and hide a
    // handle a test forgot to close.
    EXPECT_EQ(0, Stats().openFiles) << "files left open";
    // Clearing the key keeps one test's key text from reaching the next test's archives.
    SetArchiveKeyText(nullptr);
    EXPECT_EQ(0, EndArchiveLayer());
    // Checked after the end, since archives held only by the layer stay open until then.
    EXPECT_EQ(0, Stats().openArchives) << "archives left open";
    SetupFileStreamFunctions(nullptr);
    // The old directory is restored before the temporary folder is removed, because Windows will
    // not delete a process's current directory.
    SetCurrentDirectoryA(savedDirectory_);
    RemoveTree(folder_);
    // Last of all, once the layer has had every chance to free what it held.
    EXPECT_EQ(allocCount_, GetAllocCount()) << "blocks left behind";
  }
  // Absolute path inside the test's folder, for checks that must not depend on the current
  // directory.
  std::string PathOf(const std::string& name) const { return folder_ + "\\" + name; }
  void MakeFolder(const std::string& name) { CreateDirectoryA(PathOf(name).c_str(), nullptr); }

  std::string folder_;
  char savedDirectory_[MAX_PATH] = {};
  int allocCount_ = 0;
};

// ---------------------------------------------------------------------------
// Round trips

struct Variant {
  // Archive version the packer writes; Variants covers 1, 3, 5 and 6.
  int version;
  // PACK_NEVER or PACK_ALWAYS for every member.
  int pack;
  // Key text used both to build and to open; an empty text builds and opens without a key.
  const char* key;
  // Nonzero opens each member for asynchronous reads.
  int async;
};

// Builds a unique test name from the fields, since the key text holds spaces: {3, PACK_NEVER, "",
// 0} gives "V3StoredNoKey", {6, PACK_ALWAYS, "round trip key", 1} gives "V6PackedKeyAsync".
std::string VariantName(const testing::TestParamInfo<Variant>& info) {
  const Variant& v = info.param;
  return "V" + std::to_string(v.version) + (v.pack == PACK_NEVER ? "Stored" : "Packed") + (v.key[0] ? "Key" : "NoKey") +
         (v.async ? "Async" : "");
}

std::vector<Variant> Variants() {
  // Four versions, two packings, two keys and two read modes make 32 cases.
  std::vector<Variant> variants;
  for (int version : {1, 3, 5, 6})
    for (int pack : {PACK_NEVER, PACK_ALWAYS})
      for (const char* key : {"", "round trip key"})
        for (int async : {0, 1}) variants.push_back({version, pack, key, async});
  return variants;
}

// The sample archive of each version, packing and key, built once for the
// suite's cases (with and without asynchronous reads).
class ArchiveRoundTripTest : public ArchiveFileTest, public ::testing::WithParamInterface<Variant> {
 protected:
  // Frees the cached images once every case of the suite has run.
  static void TearDownTestSuite() { Built().clear(); }
  void WriteSampleArchive(const std::string& path) {
    const Variant& v = GetParam();
    // The read mode is left out of the cache key, so a case and its Async twin share one built
    // image.
    const std::string name = std::to_string(v.version) + "/" + std::to_string(v.pack) + "/" + v.key;
    auto found = Built().find(name);
    if (found == Built().end()) {
      Bytes archive;
      std::string error;
      // A failed build is recorded but still cached, as an empty image, so the case goes on and
      // fails on its reads instead of stopping.
      EXPECT_TRUE(BuildArchive(SampleEntries(), Options(v.version, v.pack, v.key), &archive, nullptr, &error)) << error;
      found = Built().emplace(name, std::move(archive)).first;
    }
    // Written afresh for each case because TearDown removes the folder it lives in.
    WriteFileBytes(path, found->second);
  }
  static std::map<std::string, Bytes>& Built() {
    static std::map<std::string, Bytes> built;
    return built;
  }
};

TEST_P(ArchiveRoundTripTest, MembersReadBackByteIdentical) {
  WriteSampleArchive(PathOf("img.RVA"));
  // Set before the first member opens, since that open loads the archive and its table.
  SetArchiveKeyText(GetParam().key);
  for (const PackerEntry& entry : SampleEntries()) {
    SCOPED_TRACE(entry.path);
    // The relative "img" resolves to img.RVA in the current folder, which stands in for a folder
    // of that name.
    EXPECT_EQ(entry.data, ReadThroughStreams("img\\" + entry.path, GetParam().async));
  }
  // Full and odd forms of one path.
  EXPECT_EQ(PixelBytes(30000), ReadThroughStreams(PathOf("IMG\\PLAYER\\THIKO.PNG"), GetParam().async));
  // Dot components fold away before lookup: img/./sub/../player reduces to img/player.
  EXPECT_EQ(PixelBytes(30000), ReadThroughStreams("img/./sub/../player/thiko.png", GetParam().async));
  // Seven opens in three path forms still load the archive's table only once.
  EXPECT_EQ(1, Stats().tableLoads);
}

// Reads scattered over a member after seeks give the same bytes as the file.
TEST_P(ArchiveRoundTripTest, SeeksAndPieces) {
  WriteSampleArchive(PathOf("img.RVA"));
  SetArchiveKeyText(GetParam().key);
  const Bytes expected = RandomBytes(70000, 1);
  // Opened once and reused for all 50 seeks, so each seek must undo the state the last read left.
  const StreamHandle stream = FileStreamOpen("img\\data\\enemy_ptn.csv", 0, 1, GetParam().async);
  ASSERT_NE(0u, stream);
  // A fixed seed gives the same 50 positions and sizes on every run.
  std::mt19937 random(9);
  for (int i = 0; i < 50; ++i) {
    // Positions fall in [0, 70000) and sizes in [1, 5000], so some pieces run past the end.
    const uint64_t at = random() % expected.size();
    const size_t size = 1 + random() % 5000;
    ASSERT_EQ(0, FileStreamSeek(stream, static_cast<int64_t>(at), FILE_STREAM_SEEK_SET));
    Bytes piece(size);
    const size_t got = FileStreamRead(piece.data(), 1, size, stream);
    ASSERT_TRUE(WaitIdle(stream));
    // A piece is cut at the member's end: at 68000 with size 4000 only 2000 bytes come back.
    ASSERT_EQ(std::min<uint64_t>(size, expected.size() - at), got);
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + got, expected.begin() + at)) << "at " << at;
    // The position advances by exactly what was read, even for a shortened piece.
    EXPECT_EQ(static_cast<int64_t>(at + got), FileStreamTell(stream));
  }
  EXPECT_EQ(0, FileStreamClose(stream));
}

// VariantName turns each Variant into the case name, so failures name version, packing, key and
// mode.
INSTANTIATE_TEST_SUITE_P(Versions, ArchiveRoundTripTest, ::testing::ValuesIn(Variants()), VariantName);

// ---------------------------------------------------------------------------
// Archives standing in for folders

TEST_F(ArchiveFileTest, ArchiveWithoutFolderServesTheFile) {
  // Version 6 without a key; only the archive exists, with no folder of the same name.
  WriteArchive(PathOf("img.RVA"), SampleEntries(), Options(6));
  // Confirms that no img folder exists, so any success below can only come from the archive.
  EXPECT_FALSE(GetFileAttributesA(PathOf("img").c_str()) != INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(PixelBytes(30000), ReadThroughStreams("img/player/thiko.png"));
  // A member missing from the archive fails outright; nothing else is tried.
  EXPECT_EQ(Bytes(1, 0xEE), ReadThroughStreams("img/player/missing.png"));
}

TEST_F(ArchiveFileTest, ArchiveWinsOverTheFolder) {
  WriteArchive(PathOf("img.RVA"), SampleEntries(), Options(6));
  MakeFolder("img");
  MakeFolder("img\\player");
  // Both the disk copy of a member and a disk-only file sit in the folder the archive stands in
  // for.
  WriteFileBytes(PathOf("img\\player\\thiko.png"), TextBytes("disk copy"));
  WriteFileBytes(PathOf("img\\only_on_disk.txt"), TextBytes("disk only"));
  // The archive's copy is read; the folder's is never looked at.
  EXPECT_EQ(PixelBytes(30000), ReadThroughStreams("img/player/thiko.png"));
  // A file present only in the folder is not found while the archive exists, so the archive hides
  // the whole folder.
  EXPECT_EQ(Bytes(1, 0xEE), ReadThroughStreams("img/only_on_disk.txt"));
  // The failed open left no entry behind in the open-file table.
  EXPECT_EQ(0, Stats().openFiles);
  // Nothing stays held by the failed open.
  EXPECT_EQ(0, CloseUnusedArchives());
  EXPECT_EQ(0, Stats().openArchives);
}

TEST_F(ArchiveFileTest, OutermostArchiveIsUsed) {
  // The outer archive holds "b\\c"; the folder a, on disk, holds b.RVA with its own c and d.
  WriteArchive(PathOf("a.RVA"), {File("b\\c", TextBytes("outer"))}, Options(6));
  MakeFolder("a");
  WriteArchive(PathOf("a\\b.RVA"), {File("c", TextBytes("inner")), File("d", TextBytes("inner only"))}, Options(6));
  // a.RVA answers first, so the inner archive's c is never read.
  EXPECT_EQ(TextBytes("outer"), ReadThroughStreams("a\\b\\c"));
  // d exists only in the inner archive, which the outer one hides.
  EXPECT_EQ(Bytes(1, 0xEE), ReadThroughStreams("a\\b\\d"));
  // The inner archive was never opened.
  EXPECT_EQ(1, Stats().openArchives);
}

TEST_F(ArchiveFileTest, PlainFilesAndLookAlikeFolders) {
  WriteArchive(PathOf("img.RVA"), SampleEntries(), Options(6));
  // img2 begins like img but is its own folder: names match by whole component.
  MakeFolder("img2");
  WriteFileBytes(PathOf("img2\\x.txt"), TextBytes("img2 on disk"));
  WriteFileBytes(PathOf("top.txt"), TextBytes("top"));
  EXPECT_EQ(TextBytes("img2 on disk"), ReadThroughStreams("img2\\x.txt"));
  EXPECT_EQ(TextBytes("top"), ReadThroughStreams("top.txt"));
  // A path through a folder that does not exist fails with the marker.
  EXPECT_EQ(Bytes(1, 0xEE), ReadThroughStreams("nothing\\here.txt"));
  // Empty components drop out of the full path, as on disk.
  EXPECT_EQ(TextBytes("quinsel\r\nimages\r\n"), ReadThroughStreams("img\\\\readme.txt"));
  // A damaged archive stands for nothing: the folder is read, and the log
  // says why.
  LogCapture log(PathOf("log"));
  // Junk bytes under the archive name, beside the real img2 folder.
  WriteFileBytes(PathOf("img2.RVA"), TextBytes("not an archive at all"));
  // The damaged archive is passed over and the folder on disk is read.
  EXPECT_EQ(TextBytes("img2 on disk"), ReadThroughStreams("img2\\x.txt"));
  // The logged line names the archive upper-cased and ends with CRLF.
  EXPECT_NE(std::string::npos, log.Text().find("IMG2.RVA を開けませんでした、壊れているか鍵が違います\r\n"));
}

TEST_F(ArchiveFileTest, ClosingTheLastMemberKeepsTheArchiveOpen) {
  WriteArchive(PathOf("img.RVA"), SampleEntries(), Options(5));
  // Opened directly so the handle itself can be inspected.
  const StreamHandle first = FileStreamOpen("img\\readme.txt", 0, 1, 0);
  ASSERT_NE(0u, first);
  // Handles from the archive layer carry ARCHIVE_HANDLE_TAG, which the layer uses to tell them
  // from other handles.
  EXPECT_EQ(ARCHIVE_HANDLE_TAG, first & ARCHIVE_HANDLE_TAG);
  EXPECT_EQ(1, Stats().openFiles);
  EXPECT_EQ(0, FileStreamClose(first));
  // Closing the last member leaves the archive open for later opens.
  EXPECT_EQ(1, Stats().openArchives);
  // The archive's table was loaded once, by that first open.
  EXPECT_EQ(1, Stats().tableLoads);

  // Later opens use the open archive (through the cache and without it).
  EXPECT_EQ(TextBytes("quinsel\r\nimages\r\n"), ReadThroughStreams("img\\readme.txt"));
  // The full path reaches the same open archive.
  EXPECT_EQ(PixelBytes(30000), ReadThroughStreams(PathOf("img\\player\\thiko.png")));
  WriteFileBytes(PathOf("other.txt"), TextBytes("o"));
  // A disk read in between does not disturb the open archive.
  EXPECT_EQ(TextBytes("o"), ReadThroughStreams("other.txt"));
  EXPECT_EQ(PixelBytes(30000), ReadThroughStreams("IMG\\PLAYER\\THIKO.PNG"));
  // Still one load after four more opens in different forms.
  EXPECT_EQ(1, Stats().tableLoads);

  // Unused archives close on request, and open again on the next use.
  EXPECT_EQ(0, CloseUnusedArchives());
  EXPECT_EQ(0, Stats().openArchives);
  EXPECT_EQ(TextBytes("quinsel\r\nimages\r\n"), ReadThroughStreams("img\\readme.txt"));
  // The next open loads the table a second time.
  EXPECT_EQ(2, Stats().tableLoads);
}

TEST_F(ArchiveFileTest, ArchivesInUseStayOpenWhenUnusedOnesClose) {
  WriteArchive(PathOf("a.RVA"), SampleEntries(), Options(6));
  WriteArchive(PathOf("b.RVA"), SampleEntries(), Options(3));
  // This member stays open through the rest of the test, keeping a.RVA in use.
  const StreamHandle held = FileStreamOpen("a\\readme.txt", 0, 1, 0);
  ASSERT_NE(0u, held);
  // b.RVA is opened for this read and left with no member open once it ends.
  EXPECT_EQ(PixelBytes(30000), ReadThroughStreams("b\\player\\thiko.png"));
  // Both archives are open now, one used and one not.
  EXPECT_EQ(2, Stats().openArchives);
  // Only b.RVA closes; the open member keeps a.RVA.
  EXPECT_EQ(0, CloseUnusedArchives());
  EXPECT_EQ(1, Stats().openArchives);
  unsigned char buffer[7];
  // The held member still reads after the other archive closed.
  EXPECT_EQ(7u, FileStreamRead(buffer, 1, 7, held));
  EXPECT_EQ(0, memcmp(buffer, "quinsel", 7));
  EXPECT_EQ(0, FileStreamClose(held));
}

// ---------------------------------------------------------------------------
// Handles, reads, seeks and ends

TEST_F(ArchiveFileTest, UnknownHandlesAreRefused) {
  WriteArchive(PathOf("img.RVA"), SampleEntries(), Options(6));
  // Calls the layer's functions directly, with no file-stream table in between.
  const StreamHandle open = ArchiveFileOpen("img\\readme.txt", 0, 1, 0);
  ASSERT_NE(0u, open);
  const StreamHandle stale = ArchiveFileOpen("img\\empty.bin", 0, 1, 0);
  ASSERT_NE(0u, stale);
  // Once closed, this handle's entry is free, so the handle is stale.
  ASSERT_EQ(0, ArchiveFileClose(stale));

  // Zero, a stale handle, a free entry, an index one past the table, the all-ones index and an
  // open entry's index without the tag.
  const StreamHandle handles[] = {
      0,
      stale,
      ARCHIVE_HANDLE_TAG | 12345,                  // a free entry
      ARCHIVE_HANDLE_TAG | ARCHIVE_OPEN_FILE_MAX,  // past the table
      ARCHIVE_HANDLE_TAG | ARCHIVE_HANDLE_INDEX_MASK,
      open & ARCHIVE_HANDLE_INDEX_MASK,  // an open entry without the tag
  };
  for (StreamHandle handle : handles) {
    SCOPED_TRACE(testing::Message() << std::hex << handle);
    unsigned char buffer[4] = {};
    // Every entry point refuses each handle: -1 from tell, seek, end, idle check and close, and
    // zero bytes from read.
    EXPECT_EQ(-1, ArchiveFileTell(handle));
    EXPECT_EQ(-1, ArchiveFileSeek(handle, 0, FILE_STREAM_SEEK_SET));
    EXPECT_EQ(0u, ArchiveFileRead(buffer, 1, 4, handle));
    EXPECT_EQ(-1, ArchiveFileEof(handle));
    EXPECT_EQ(-1, ArchiveFileIdleCheck(handle));
    EXPECT_EQ(-1, ArchiveFileClose(handle));
  }
  // The open entry is untouched by the refusals, even the one that used its untagged index.
  EXPECT_EQ(0, ArchiveFileClose(open));
}

// A 10-byte member reads and seeks as a disk file does, except
// that seeks stop at the size.
TEST_F(ArchiveFileTest, ReadsSeeksAndEnds) {
  const Bytes ten = TextBytes("0123456789");
  for (int pack : {PACK_NEVER, PACK_ALWAYS})
    for (int version : {3, 6}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (pack == PACK_NEVER ? " stored" : " packed"));
      // The archive stays open between rounds and holds m.RVA, so it is closed before the file is
      // rewritten.
      EXPECT_EQ(0, CloseUnusedArchives());  // so that the file can be written again
      WriteArchive(PathOf("m.RVA"), {File("ten.bin", ten)}, Options(version, pack));
      // The same ten bytes as a plain file, so every step is checked for the disk path too.
      WriteFileBytes(PathOf("ten.bin"), ten);
      for (const char* path : {"m\\ten.bin", "ten.bin"}) {
        SCOPED_TRACE(path);
        // Only the archive path starts with 'm'.
        const bool member = path[0] == 'm';
        const StreamHandle s = FileStreamOpen(path, 0, 1, 0);
        ASSERT_NE(0u, s);
        char buffer[16] = {};
        // Twelve bytes asked for, ten there: two whole elements, 8 bytes, come back, the position
        // stays at 8 and the end is not yet flagged.
        EXPECT_EQ(2u, FileStreamRead(buffer, 4, 3, s));
        EXPECT_EQ(0, memcmp(buffer, "01234567", 8));
        EXPECT_EQ(0, FileStreamEof(s));
        // Two bytes cannot make a 4-byte element, so nothing is read, the end is flagged and the
        // position stays at 8.
        EXPECT_EQ(0u, FileStreamRead(buffer, 4, 1, s));  // two bytes left: no whole element
        EXPECT_NE(0, FileStreamEof(s));
        EXPECT_EQ(8, FileStreamTell(s));
        // With an element size of 1 the last two bytes are delivered.
        EXPECT_EQ(2u, FileStreamRead(buffer, 1, 5, s));
        EXPECT_EQ(0, memcmp(buffer, "89", 2));
        EXPECT_EQ(0u, FileStreamRead(buffer, 1, 1, s));
        EXPECT_NE(0, FileStreamEof(s));

        // A negative absolute seek stops at 0, succeeds and clears the end flag.
        EXPECT_EQ(0, FileStreamSeek(s, -5, FILE_STREAM_SEEK_SET));
        EXPECT_EQ(0, FileStreamTell(s));
        EXPECT_EQ(0, FileStreamEof(s));
        EXPECT_EQ(0, FileStreamSeek(s, 3, FILE_STREAM_SEEK_SET));
        // Absolute 3, then 2 forward from there, lands on 5.
        EXPECT_EQ(0, FileStreamSeek(s, 2, FILE_STREAM_SEEK_CUR));
        EXPECT_EQ(1u, FileStreamRead(buffer, 1, 1, s));
        EXPECT_EQ('5', buffer[0]);
        // One back from the end is the last byte, '9'.
        EXPECT_EQ(0, FileStreamSeek(s, -1, FILE_STREAM_SEEK_END));
        EXPECT_EQ(1u, FileStreamRead(buffer, 1, 1, s));
        EXPECT_EQ('9', buffer[0]);
        // Seeking past the end succeeds for both paths; only the member's position is checked
        // after it.
        EXPECT_EQ(0, FileStreamSeek(s, 5, FILE_STREAM_SEEK_END));
        if (member) {
          // The member's position stops at its size, 10, and does not pass it.
          EXPECT_EQ(10, FileStreamTell(s));  // clamped to the size
          // Going 100 back from 10 stops at 0.
          EXPECT_EQ(0, FileStreamSeek(s, -100, FILE_STREAM_SEEK_CUR));
          EXPECT_EQ(0, FileStreamTell(s));
        }
        // A zero element size or a zero count reads nothing.
        EXPECT_EQ(0u, FileStreamRead(buffer, 0, 4, s));
        EXPECT_EQ(0u, FileStreamRead(buffer, 4, 0, s));
        EXPECT_EQ(0, FileStreamClose(s));
      }
    }
}

TEST_F(ArchiveFileTest, AsynchronousMembersReportIdleOnlyWhenDone) {
  // Stored, not packed, under key "k".
  WriteArchive(PathOf("img.RVA"), SampleEntries(), Options(6, PACK_NEVER, "k"));
  SetArchiveKeyText("k");
  // The last argument 1 asks for asynchronous reads.
  const StreamHandle s = FileStreamOpen("img\\data\\enemy_ptn.csv", 0, 1, 1);
  ASSERT_NE(0u, s);
  Bytes data(70000);
  // One element of 70000 bytes is counted at once, though the bytes may still be arriving.
  EXPECT_EQ(1u, FileStreamRead(data.data(), 70000, 1, s));
  // The buffer is only compared once the reader is idle.
  ASSERT_TRUE(WaitIdle(s));
  EXPECT_EQ(RandomBytes(70000, 1), data);
  // A read followed at once by tell completes the read first.
  ASSERT_EQ(0, FileStreamSeek(s, 100, FILE_STREAM_SEEK_SET));
  // The count comes back before the read has finished.
  EXPECT_EQ(100u, FileStreamRead(data.data(), 1, 100, s));
  // Tell waits for the pending read, so the position already includes it: 100 + 100 = 200.
  EXPECT_EQ(200, FileStreamTell(s));
  // Idle at once, with no wait, since tell has finished the read.
  EXPECT_EQ(1, FileStreamIdleCheck(s));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, RandomBytes(70000, 1).begin() + 100));
  EXPECT_EQ(0, FileStreamClose(s));
}

// ---------------------------------------------------------------------------
// Damaged members and limits

TEST_F(ArchiveFileTest, DamagedMembersFailWithALogLine) {
  LogCapture log(PathOf("log"));
  PackerLayout layout;
  Bytes archive;
  std::string error;
  // PACK_ALWAYS makes thiko.png a packed member, and the layout gives where its data lies in the
  // image.
  ASSERT_TRUE(BuildArchive(SampleEntries(), Options(6, PACK_ALWAYS), &archive, &layout, &error));
  const PackerFileLayout* thiko = nullptr;
  for (const PackerFileLayout& file : layout.files)
    if (file.path == "player\\thiko.png") thiko = &file;
  ASSERT_NE(nullptr, thiko);
  ASSERT_TRUE(thiko->packed);
  // The block's head now claims another unpacked size.
  archive[thiko->dataPosition] ^= 0x01;
  WriteFileBytes(PathOf("img.RVA"), archive);

  // A synchronous open unpacks at once, finds the damage and returns 0.
  EXPECT_EQ(0u, FileStreamOpen("img\\player\\thiko.png", 0, 1, 0));
  EXPECT_NE(std::string::npos, log.Text().find("アーカイブ内のファイルのデータが壊れています"));
  // The other members of the same archive still read.
  EXPECT_EQ(TextBytes("quinsel\r\nimages\r\n"), ReadThroughStreams("img\\readme.txt"));

  // Opened asynchronously the fault shows when the data arrives: nothing
  // can be read.
  const StreamHandle s = FileStreamOpen("img\\player\\thiko.png", 0, 1, 1);
  ASSERT_NE(0u, s);
  unsigned char buffer[16];
  EXPECT_EQ(0u, FileStreamRead(buffer, 1, 16, s));
  EXPECT_NE(0, FileStreamEof(s));
  EXPECT_EQ(0, FileStreamClose(s));
}

// Packed members hold no system file once unpacked, so the whole table can
// be filled without running out of the process's file handles.
TEST_F(ArchiveFileTest, OpenFileLimit) {
  LogCapture log(PathOf("log"));
  // One packed member; per the comment above, packed members hold no system file once unpacked.
  WriteArchive(PathOf("m.RVA"), {File("a.txt", TextBytes("aaaaaaaa"))}, Options(6, PACK_ALWAYS));
  std::vector<StreamHandle> handles;
  // Fills every entry of the table, stopping early so the count below shows where opens began to
  // fail.
  for (int i = 0; i < ARCHIVE_OPEN_FILE_MAX; ++i) {
    const StreamHandle s = ArchiveFileOpen("m\\a.txt", 0, 1, 0);
    if (s == 0) break;
    handles.push_back(s);
  }
  ASSERT_EQ(static_cast<size_t>(ARCHIVE_OPEN_FILE_MAX), handles.size());
  // One open past the limit fails, and the log says why.
  EXPECT_EQ(0u, ArchiveFileOpen("m\\a.txt", 0, 1, 0));
  EXPECT_NE(std::string::npos, log.Text().find("同時に開けるファイルの数が限界を超えました\r\n"));
  // Entry 12345 lies inside the table, as the free-entry handle in UnknownHandlesAreRefused also
  // relies on.
  const StreamHandle freed = handles[12345];
  EXPECT_EQ(0, ArchiveFileClose(freed));
  const StreamHandle again = ArchiveFileOpen("m\\a.txt", 0, 1, 0);
  // The only free entry is the one just closed, so the new open gets the same handle value.
  EXPECT_EQ(freed, again);  // the first free entry
  handles[12345] = again;
  char buffer[8];
  // The last entry in the table reads all 8 bytes.
  EXPECT_EQ(8u, ArchiveFileRead(buffer, 1, 8, handles.back()));
  for (StreamHandle s : handles) ArchiveFileClose(s);
}

// Opens, reads and closes from several threads at once over one archive.
TEST_F(ArchiveFileTest, ThreadsShareArchives) {
  // PACK_AUTO under a key, so the packer chooses per member.
  WriteArchive(PathOf("img.RVA"), SampleEntries(), Options(6, PACK_AUTO, "threads"));
  SetArchiveKeyText("threads");
  // Each thread counts into its own slot, so no two threads write the same int.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &failures]() {
      const std::vector<PackerEntry> entries = SampleEntries();
      for (int i = 0; i < 60; ++i) {
        // Offsetting by t starts each thread on a different member of the five.
        const PackerEntry& entry = entries[(i + t) % entries.size()];
        const StreamHandle s = ArchiveFileOpen(("img\\" + entry.path).c_str(), 0, 1, 0);
        if (s == 0) {
          ++failures[t];
          continue;
        }
        // One byte over the expected size, so a member longer than expected shows as a mismatch.
        Bytes data(entry.data.size() + 1);
        const size_t got = ArchiveFileRead(data.data(), 1, data.size(), s);
        data.resize(got);
        if (data != entry.data) ++failures[t];
        ArchiveFileClose(s);
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(0, failures[t]) << "thread " << t;
  // Four threads opening at once still load the table a single time.
  EXPECT_EQ(1, Stats().tableLoads);
}

// Ending the layer while other threads enter its lock: they go on working
// and the layer starts again.
TEST_F(ArchiveFileTest, EndingTheLayerWhileOtherThreadsUseIt) {
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 3; ++t) {
    // Each user thread calls into the layer while the main thread ends and starts it.
    users.emplace_back([&] {
      ArchiveLayerStats stats;
      // A nonzero return or any open file counts as a failure; the stats are read only after a
      // call returned 0.
      while (!stop)
        if (GetArchiveLayerStats(&stats) != 0 || stats.openFiles != 0) ++failures;
    });
  }
  // 3000 end and start pairs, each racing the user threads.
  for (int i = 0; i < 3000; ++i) {
    EndArchiveLayer();
    StartArchiveLayer();
  }
  stop = true;
  for (std::thread& user : users) user.join();
  EXPECT_EQ(0, failures);
  // The layer is running after the loop, so ending it gives 0 and a second end gives -1.
  EXPECT_EQ(0, EndArchiveLayer());
  EXPECT_EQ(-1, EndArchiveLayer());
  EXPECT_EQ(0, StartArchiveLayer());
  // A second start without an end gives -1; the layer is left running for TearDown to end.
  EXPECT_EQ(-1, StartArchiveLayer());
}

// ---------------------------------------------------------------------------
// Searches

TEST_F(ArchiveFileTest, WildcardTable) {
  struct Case {
    const char* pattern;
    const char* name;
    int match;
  };
  // Each row gives a pattern, a name and 1 for a match or 0 for none; the rows with escaped byte
  // pairs check that one such pair counts as two for "?".
  const Case cases[] = {
      {"*", "ABC", 1},
      {"*", ".", 1},
      {"*", "..", 1},
      {"*.*", "..", 1},
      {".", ".", 1},
      {".", "..", 0},
      {"..", "..", 1},
      {"*.PNG", "A.PNG", 1},
      {"*.PNG", "A.B.PNG", 0},
      {"*.PNG", "A.PNGX", 0},
      {"A?C", "ABC", 1},
      {"A?C", "AC", 0},
      {"***X", "ABX", 1},
      {"", "", 1},
      {"ABC", "AB", 0},
      {"AB", "ABC", 0},
      {"?", "", 0},
      {"*X*", "AXB", 1},
      {"T*.PNG", "THIKO.PNG", 1},
      {"\x82\x60*",
       "\x82\x60"
       "B",
       1},
      {"\x82\x60*",
       "\x82\x61"
       "B",
       0},
      {"?", "\x82\x60", 0},
      {"??", "\x82\x60", 1},
      // A name that ends first never matches, even before a closing "*".
      {"T*", "T", 0},
      {"T*", "TX", 1},
      {"*", "", 0},
      {"*X*", "AX", 0},
      {"A**", "A", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.pattern << "\" \"" << c.name << "\"");
    // The third argument is passed as 1 for every row.
    EXPECT_EQ(c.match, MatchArchiveWildcard(c.pattern, c.name, 1));
  }
}

std::vector<std::string> Search(const std::string& pattern, std::vector<FileInfoRecord>* infos = nullptr) {
  std::vector<std::string> names;
  FileInfoRecord info;
  const intptr_t search = GetFileAccessTable()->FindFirst(pattern.c_str(), &info);
  if (search == -1) return {"<none>"};
  do {
    names.push_back(info.name);
    if (infos != nullptr) infos->push_back(info);
  } while (GetFileAccessTable()->FindNext(search, &info) == 0);
  // Each search is closed once it is exhausted.
  EXPECT_EQ(0, GetFileAccessTable()->FindClose(search));
  return names;
}

typedef std::vector<std::string> Names;

TEST_F(ArchiveFileTest, SearchInsideAnArchive) {
  // Folder("empty") adds a folder with no members; names mix cases and one has two dots.
  WriteArchive(PathOf("img.RVA"),
               {File("a.png", TextBytes("a")), File("b.PNG", TextBytes("bb")), File("c.txt", TextBytes("c")),
                File("x.y.png", TextBytes("x")), File("player\\thiko.png", PixelBytes(500)),
                File("player\\Two.png", TextBytes("2")), Folder("empty")},
               Options(6));
  struct Case {
    const char* pattern;
    Names names;
  };
  // Names come in the table's order, not sorted: "." first, then the root's files, then its
  // folders; the root has no "..".
  const Case cases[] = {
      {"img\\*", {".", "a.png", "b.PNG", "c.txt", "x.y.png", "player", "empty"}},
      {"img\\*.png", {"a.png", "b.PNG"}},
      {"img\\?.*", {"a.png", "b.PNG", "c.txt", "x.y.png"}},
      {"img\\player\\*", {".", "..", "thiko.png", "Two.png"}},
      {"img/PLAYER/t*", {"thiko.png", "Two.png"}},
      {"img\\player\\..", {".."}},
      {"img\\player\\.", {"."}},
      {"img\\.", {"."}},
      {"img\\..", {"<none>"}},  // the archive's root has no ".."
      {"img\\empty\\*", {".", ".."}},
      {"img\\player", {"player"}},
      {"img\\*.zzz", {"<none>"}},
      {"img\\nope\\*", {"<none>"}},
      {"img\\a.png\\*", {"<none>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(c.names, Search(c.pattern));
  }

  std::vector<FileInfoRecord> infos;
  // The player folder is listed once more, now with its records.
  ASSERT_EQ(Names({".", "..", "thiko.png", "Two.png"}), Search("img\\player\\*", &infos));
  // "." is a folder with size 0.
  EXPECT_EQ(1, infos[0].isDirectory);
  EXPECT_EQ(0u, infos[0].size);
  // The first of the six time fields, the year, is 0 for "." and "..".
  EXPECT_EQ(0, infos[1].lastWriteTime[0]);  // no times for "." and ".."
  EXPECT_EQ(0, infos[2].isDirectory);
  // thiko.png is the member built with 500 bytes.
  EXPECT_EQ(500u, infos[2].size);
  FILETIME written;
  const uint64_t time = FileTimeOf(2022, 5, 6);
  // Splits the 64-bit FILETIME value into its low and high halves.
  written.dwLowDateTime = static_cast<DWORD>(time);
  written.dwHighDateTime = static_cast<DWORD>(time >> 32);
  int fields[6];
  FileTimeToLocalFields(&written, &fields[0], &fields[1], &fields[2], &fields[3], &fields[4], &fields[5]);
  EXPECT_TRUE(std::equal(fields, fields + 6, infos[2].lastWriteTime));
  EXPECT_EQ(2022, infos[2].lastWriteTime[0]);

  std::vector<FileInfoRecord> root;
  Search("img\\*", &root);
  // Index 5 follows the root listing's order above.
  EXPECT_EQ(1, root[5].isDirectory);  // "player"

  // Searches hold their archive only while they run.
  EXPECT_EQ(0, CloseUnusedArchives());
  EXPECT_EQ(0, Stats().openArchives);
}

TEST_F(ArchiveFileTest, OpenSearchHoldsItsArchive) {
  WriteArchive(PathOf("img.RVA"), SampleEntries(), Options(6));
  FileInfoRecord info;
  // Called directly, so the search stays open across the close request.
  const intptr_t search = ArchiveFindFirst("img\\*", &info);
  ASSERT_NE(-1, search);
  // The open search keeps its archive.
  EXPECT_EQ(0, CloseUnusedArchives());
  EXPECT_EQ(1, Stats().openArchives);
  Names names;
  while (ArchiveFindNext(search, &info) == 0) names.push_back(info.name);
  EXPECT_EQ(Names({"player", "readme.txt", "data", "empty.bin", "sub"}), names);
  // An exhausted search keeps returning -1.
  EXPECT_EQ(-1, ArchiveFindNext(search, &info));
  EXPECT_EQ(0, ArchiveFindClose(search));
  // A closed search is no longer known, so a second close and a later FindNext both give -1.
  EXPECT_EQ(-1, ArchiveFindClose(search));  // no longer a search
  EXPECT_EQ(-1, ArchiveFindNext(search, &info));
  EXPECT_EQ(-1, ArchiveFindClose(12345));
}

TEST_F(ArchiveFileTest, SearchOnDiskThroughTheLayer) {
  MakeFolder("disk");
  WriteFileBytes(PathOf("disk\\one.txt"), TextBytes("1"));
  WriteFileBytes(PathOf("disk\\two.txt"), TextBytes("22"));
  // Disk searches go through the same table when the path holds no archive.
  Names names = Search("disk\\*.txt");
  // Sorted because the order of names from a disk search is not fixed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Names({"one.txt", "two.txt"}), names);
  EXPECT_EQ(Names({"<none>"}), Search("disk\\*.png"));
}

// ---------------------------------------------------------------------------
// The library's defaults and the command-line packer

TEST_F(ArchiveFileTest, DefaultFileFunctionsAreTheArchiveLayer) {
  // Passing null restores the library's own defaults, which are the archive functions.
  SetupFileStreamFunctions(nullptr);
  // Function addresses are compared through void* so that pointers of different types can be
  // checked.
  EXPECT_EQ(reinterpret_cast<void*>(ArchiveFileOpen), reinterpret_cast<void*>(GetFileAccessTable()->Open));
  EXPECT_EQ(reinterpret_cast<void*>(ArchiveFindClose), reinterpret_cast<void*>(GetFileAccessTable()->FindClose));

  WriteArchive(PathOf("data.RVA"), {File("enemy_ptn.csv", TextBytes("A,1\r\n"))}, Options(6));
  // The read-file functions use the same defaults, so the archive member is found; a positive
  // handle means success.
  const int file = OpenReadFile("data/enemy_ptn.csv", 0);
  ASSERT_GT(file, 0);
  std::string text;
  // ReadFileChar gives -1 at the end.
  for (int c; (c = ReadFileChar(file)) != -1;) text += static_cast<char>(c);
  EXPECT_EQ("A,1\r\n", text);
  EXPECT_EQ(0, CloseReadFile(file));
  // Ends the read-file handles before TearDown counts open files and blocks.
  TerminateFileHandles();
}

// Resolved while the current directory is still the test program's.
std::string FullPath(const char* path) {
  // On failure GetFullPathNameA returns 0 and the path is kept as given.
  char full[MAX_PATH];
  return GetFullPathNameA(path, MAX_PATH, full, nullptr) ? std::string(full) : std::string(path);
}
// Namespace-scope constants are set at static initialisation, before any SetUp changes the current
// directory.
const std::string kSamples = FullPath(RIDOV_PACKER_SAMPLES);
const std::string kSampleSource = FullPath(RIDOV_PACKER_SAMPLE_SOURCE);

// The build packed the packer's own folder with the command-line tool in
// several ways; every file reads back as it is on disk.
TEST_F(ArchiveFileTest, ArchivesFromTheCommandLinePacker) {
  Names files;
  WIN32_FIND_DATAA data;
  // Lists the source folder that the samples were packed from.
  HANDLE find = FindFirstFileA((kSampleSource + "\\*").c_str(), &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, find) << kSampleSource;
  do {
    // Only files are compared; folders are skipped.
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(data.cFileName);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  std::sort(files.begin(), files.end());
  // At least four files, so an empty or half-copied source folder fails here.
  ASSERT_GE(files.size(), 4u);

  struct Sample {
    const char* name;
    const char* key;
  };
  // Each sample's name and the key text it was packed with; only v3_key has one.
  const Sample samples[] = {{"v1", ""}, {"v3_key", "packer key"}, {"v5_stored", ""}, {"v6", ""}, {"v6_packed", ""}};
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.name);
    SetArchiveKeyText(sample.key);
    // The sample archive stands in for this folder.
    const std::string folder = kSamples + "\\" + sample.name;
    for (const std::string& name : files) {
      SCOPED_TRACE(name);
      const Bytes expected = ReadFileBytes(kSampleSource + "\\" + name);
      ASSERT_FALSE(expected.empty());
      // Each file read through the layer must equal the copy on disk.
      EXPECT_EQ(expected, ReadThroughStreams(folder + "\\" + name));
    }
    Names listed = Search(folder + "\\*");
    ASSERT_FALSE(listed.empty());
    // "." comes first; the rest must equal the sorted disk list, so the sample lists files in
    // sorted name order.
    EXPECT_EQ(".", listed[0]);
    listed.erase(listed.begin());
    EXPECT_EQ(files, listed);
    // Closes the sample's archive before the next sample sets its own key.
    CloseUnusedArchives();
  }
}

}  // namespace
