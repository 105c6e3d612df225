// Archive format: every version opened from caller memory, as tables only
// and whole into memory; keys; names and folders; damaged headers and
// tables. Archives are written by the packer core for each test.
#include <gtest/gtest.h>

#include <string.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ArchivePacker.h"
#include "PackerSamples.h"
#include "RoRezedur_.h"
#include "TestFiles.h"
#include "ZeZezuDoz.h"
#include "ZiDezaru.h"

namespace {

using test_support::File;
using test_support::FileTimeOf;
using test_support::Folder;
using test_support::NewTempFolder;
using test_support::Options;
using test_support::PixelBytes;
using test_support::RandomBytes;
using test_support::RemoveTree;
using test_support::TextBytes;
using test_support::WriteFileBytes;

// Raw byte images and member contents, compared whole with EXPECT_EQ.
typedef std::vector<uint8_t> Bytes;

// Builds exactly n bytes of seeded text from eight short words, so members hold repeated runs
// rather than noise.
Bytes WordBytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"enemy", "bullet", "player", "Item", "score", ",", "\r\n", "120"};
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < n) {
    // The modulus matches the eight entries of kWords.
    const char* word = kWords[random() % 8];
    out.insert(out.end(), word, word + strlen(word));
  }
  // Cuts the last word so the size is exactly n.
  out.resize(n);
  return out;
}

// Paths mix case and both separators; the empty folder has no data and is skipped wherever
// contents are compared.
std::vector<PackerEntry> SampleEntries() {
  return {
      File("PLAYER\\thiko.png", PixelBytes(20000)),
      File("readme.txt", WordBytes(5000, 1)),
      File("Data/enemy_ptn.csv", WordBytes(3001, 2)),
      File("empty.bin", {}),
      File("sub\\deep\\noise.bin", RandomBytes(3000, 3)),
      File("sub\\Mixed.Case.Name.dat", RandomBytes(100, 4)),
      Folder("emptyfolder"),
  };
}

// Returns an empty image when the build fails, after recording the failure and the packer's error
// text.
Bytes Build(const std::vector<PackerEntry>& entries, const PackerOptions& options, PackerLayout* layout = nullptr) {
  Bytes archive;
  std::string error;
  EXPECT_TRUE(BuildArchive(entries, options, &archive, layout, &error)) << error;
  return archive;
}

// Writes the low width bytes of value little-endian: 0x0102 with width 2 gives the bytes 02 01.
void Put(Bytes* image, uint64_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) (*image)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads back what Put wrote, from the highest byte down.
uint64_t Get(const Bytes& image, uint64_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | image[at + i];
  return value;
}

// Flips the scrambling of the header and table block (or, below version 5,
// of the whole image); the same call scrambles them again.
void FlipScrambling(Bytes* image, const PackerLayout& layout, int version) {
  // Below version 5 the whole image is scrambled from key position 0.
  if (version < 5) {
    ApplyArchiveKey(image->data(), image->size(), 0, layout.key);
    return;
  }
  // From version 5 only the header and the table block are scrambled, each from key position 0;
  // the file data keeps its own scrambling.
  ApplyArchiveKey(image->data(), layout.headerSize, 0, layout.key);
  ApplyArchiveKey(image->data() + layout.tableOffset, layout.tableSize, 0, layout.key);
}

// A file's bytes as the archive holds them, unpacked.
Bytes MemberBytes(ArchiveRecord* archive, const std::string& path) {
  // The entry may be null when the path is missing; GetArchiveEntryInfo then fails and the 1-byte
  // marker comes back.
  const ArchiveFileEntry* entry = FindArchiveFile(path.c_str(), archive);
  ArchiveEntryInfo info;
  if (GetArchiveEntryInfo(archive, entry, &info) != 0) return Bytes(1, 0xEE);
  // The header's data offset plus the entry's gives the member's first byte in the image.
  const uint8_t* data = archive->image + archive->header.dataOffset + info.dataOffset;
  // ARCHIVE_STORED_64 as the packed size marks a stored member.
  if (info.packedSize == ARCHIVE_STORED_64) {
    uint32_t position = 0, size = 0;
    if (GetArchiveFileLocation(archive, path.c_str(), &position, &size) != 0) return Bytes(2, 0xEE);
    // The location call and the entry must agree on where the data lies.
    EXPECT_EQ(data, archive->image + position);
    return Bytes(archive->image + position, archive->image + position + size);
  }
  // One spare byte lets an unpack that writes more than the recorded size land inside the buffer,
  // and the size check below then fails.
  Bytes out(static_cast<size_t>(info.size) + 1);
  // The markers of 1, 2 and 3 bytes tell which step failed.
  if (UnpackLZ(data, out.data()) != static_cast<int>(info.size)) return Bytes(3, 0xEE);
  out.resize(static_cast<size_t>(info.size));
  return out;
}

// Checks every byte of the record, padding included; closed records and failed opens are expected
// to be all zero.
bool IsZeroed(const ArchiveRecord& record) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
  for (size_t i = 0; i < sizeof(record); ++i)
    if (p[i] != 0) return false;
  return true;
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    allocCount_ = GetAllocCount();
    // Each test starts from an initialised record.
    InitArchiveRecord(&record_);
  }
  void TearDown() override {
    // Closes whatever a test left open; tests that closed the record themselves get a second close
    // here.
    CloseArchive(&record_);
    if (!folder_.empty()) RemoveTree(folder_);
    EXPECT_EQ(allocCount_, GetAllocCount()) << "blocks left behind";
  }
  // Makes the folder on first use only, so tests that never write a file leave nothing to remove.
  std::string PathOf(const char* name) {
    if (folder_.empty()) folder_ = NewTempFolder("archive");
    return folder_ + "\\" + name;
  }

  ArchiveRecord record_;
  std::string folder_;
  int allocCount_ = 0;
};

// ---------------------------------------------------------------------------
// Every version, packing and key

struct Variant {
  // Archive versions 0 to 6.
  int version;
  // PACK_NEVER, PACK_ALWAYS or PACK_AUTO.
  int pack;
  // Key text for building and opening; an empty text builds without a key.
  const char* key;
};

// Uses the key's length, not its text, in the name: {5, PACK_AUTO, "secret"} gives "V5AutoKey6"
// and the long key gives "Key29".
std::string VariantName(const testing::TestParamInfo<Variant>& info) {
  const Variant& v = info.param;
  const char* pack = v.pack == PACK_NEVER ? "Stored" : v.pack == PACK_ALWAYS ? "Packed" : "Auto";
  return "V" + std::to_string(v.version) + pack + (v.key[0] ? "Key" + std::to_string(strlen(v.key)) : "NoKey");
}

std::vector<Variant> AllVariants() {
  // Seven versions, three packings and three keys make 63 cases.
  std::vector<Variant> variants;
  for (int version = 0; version <= 6; ++version)
    for (int pack : {PACK_NEVER, PACK_ALWAYS, PACK_AUTO})
      for (const char* key : {"", "secret", "a key text longer than twelve"}) variants.push_back({version, pack, key});
  return variants;
}

// The sample archive of each variant, built once for the suite's cases.
struct BuiltVariant {
  Bytes image;
  PackerLayout layout;
};

class ArchiveVariantTest : public ArchiveTest, public ::testing::WithParamInterface<Variant> {
 protected:
  static void TearDownTestSuite() { Built().clear(); }
  // Returns a copy, so a test may scramble or change its image without touching the cache.
  Bytes BuildVariant(PackerLayout* layout = nullptr) {
    const Variant& v = GetParam();
    // Version, packing and key together name one cached image.
    const std::string name = std::to_string(v.version) + "/" + std::to_string(v.pack) + "/" + v.key;
    auto found = Built().find(name);
    if (found == Built().end()) {
      BuiltVariant built;
      built.image = Build(SampleEntries(), Options(v.version, v.pack, v.key), &built.layout);
      found = Built().emplace(name, std::move(built)).first;
    }
    // Hands back the layout recorded when the image was first built.
    if (layout != nullptr) *layout = found->second.layout;
    return found->second.image;
  }
  static std::map<std::string, BuiltVariant>& Built() {
    static std::map<std::string, BuiltVariant> built;
    return built;
  }
  // Checks every sample file's bytes; folders have none and are skipped.
  void ExpectSampleFiles(ArchiveRecord* archive) {
    for (const PackerEntry& entry : SampleEntries()) {
      if (entry.folder) continue;
      SCOPED_TRACE(entry.path);
      EXPECT_EQ(entry.data, MemberBytes(archive, entry.path));
    }
  }
};

TEST_P(ArchiveVariantTest, CallerMemoryOpensAndIsRestoredOnClose) {
  PackerLayout layout;
  // The untouched image is kept to prove the caller's bytes come back unchanged after the close.
  const Bytes original = BuildVariant(&layout);
  Bytes image = original;
  // Opens in place, in the caller's buffer.
  ASSERT_EQ(0, OpenArchiveFromMemory(&record_, image.data(), image.size(), GetParam().key));
  EXPECT_EQ(GetParam().version, record_.header.version);
  // Versions below 6 use the older table layout.
  EXPECT_EQ(GetParam().version < 6 ? 1 : 0, record_.oldLayout);
  EXPECT_EQ(1, record_.inMemory);
  EXPECT_EQ(1, record_.callerMemory);
  EXPECT_EQ(image.size(), record_.imageSize);
  // The image the record uses is the caller's own buffer, not a copy.
  EXPECT_EQ(image.data(), GetArchiveMemoryImage(&record_));
  ExpectSampleFiles(&record_);

  // Packing as asked, where the version can pack.
  for (const PackerFileLayout& file : layout.files) {
    // Versions 0 and 1 cannot pack, so only versions from 2 are held to the packing asked for;
    // PACK_AUTO is left free to choose.
    const bool canPack = GetParam().version >= 2;
    if (GetParam().pack == PACK_NEVER || !canPack) {
      EXPECT_FALSE(file.packed) << file.path;
    }
    if (GetParam().pack == PACK_ALWAYS && canPack) {
      EXPECT_TRUE(file.packed) << file.path;
    }
  }

  // The layout's own finder answers; the other one does not.
  const ArchiveFileEntry* oldEntry = FindArchiveFileEntryOld("readme.txt", &record_);
  const ArchiveFileEntry* newEntry = FindArchiveFileEntry("readme.txt", &record_);
  EXPECT_EQ(GetParam().version < 6, oldEntry != nullptr);
  EXPECT_EQ(GetParam().version == 6, newEntry != nullptr);

  EXPECT_EQ(0, CloseArchive(&record_));
  // Closing clears every byte of the record.
  EXPECT_TRUE(IsZeroed(record_));
  // Whatever the open changed in the caller's buffer has been put back.
  EXPECT_TRUE(image == original) << "caller's bytes changed";
}

TEST_P(ArchiveVariantTest, TablesOnlyReadsFileData) {
  const Bytes original = BuildVariant();
  WriteFileBytes(PathOf("a.RVA"), original);
  // Only the header and tables are read; member data stays in the file.
  ASSERT_EQ(0, OpenArchiveFileTablesOnly(&record_, PathOf("a.RVA").c_str(), GetParam().key));
  EXPECT_EQ(0, record_.inMemory);
  EXPECT_EQ(nullptr, GetArchiveMemoryImage(&record_));
  // The record keeps the path it was opened from.
  EXPECT_STREQ(PathOf("a.RVA").c_str(), record_.path);

  for (const PackerEntry& entry : SampleEntries()) {
    if (entry.folder) continue;
    SCOPED_TRACE(entry.path);
    ArchiveEntryInfo info;
    // Each member's size and both times must match what the packer was given.
    ASSERT_EQ(0, GetArchiveEntryInfo(&record_, FindArchiveFile(entry.path.c_str(), &record_), &info));
    EXPECT_EQ(entry.data.size(), info.size);
    EXPECT_EQ(entry.lastWriteTime, info.lastWriteTime);
    EXPECT_EQ(entry.creationTime, info.creationTime);
    // A stored member's packed size holds the ARCHIVE_STORED_64 mark.
    const bool packed = info.packedSize != ARCHIVE_STORED_64;
    const uint64_t position = record_.header.dataOffset + info.dataOffset;
    // The extra byte gives empty.bin a non-empty buffer; it is dropped after the read.
    Bytes stored(static_cast<size_t>(packed ? info.packedSize : info.size) + 1);
    // Versions from 5 start the key at the member's size, older ones at its file position:
    // readme.txt, 5000 bytes, starts at key byte 5000 % 12 = 8.
    const uint64_t keyPosition = GetParam().version >= 5 ? info.size : position;
    // Reads the stored bytes from the open file and unscrambles them with the record's key.
    ASSERT_EQ(0, ReadArchiveBlock(stored.data(), stored.size() - 1, record_.key, keyPosition, position, record_.file));
    stored.pop_back();
    if (packed) {
      Bytes out(entry.data.size() + 1);
      // UnpackLZ returns the unpacked size, which must be the member's whole size.
      ASSERT_EQ(static_cast<int>(entry.data.size()), UnpackLZ(stored.data(), out.data()));
      out.pop_back();
      EXPECT_EQ(entry.data, out);
    } else {
      EXPECT_EQ(entry.data, stored);
    }
  }
  EXPECT_EQ(0, CloseArchive(&record_));
  EXPECT_TRUE(IsZeroed(record_));
}

TEST_P(ArchiveVariantTest, WholeFileInMemoryAtOnceAndAsynchronously) {
  WriteFileBytes(PathOf("a.RVA"), BuildVariant());
  for (int async : {0, 1}) {
    SCOPED_TRACE(async ? "async" : "at once");
    // The same record is opened twice, once at once and once with the asynchronous read.
    ASSERT_EQ(0, OpenArchiveFileInMemory(&record_, PathOf("a.RVA").c_str(), GetParam().key, async));
    // The whole-image read ends when its reader sets the done event.
    if (async && record_.pendingRead) {
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(record_.pendingFile->doneEvent, 10000));
    }
    // Returns 1 in both modes once the whole image is in memory.
    EXPECT_EQ(1, FinishArchiveAsyncOpen(&record_));
    EXPECT_EQ(1, record_.inMemory);
    // The image belongs to the record here, not to the caller.
    EXPECT_EQ(0, record_.callerMemory);
    ASSERT_NE(nullptr, GetArchiveMemoryImage(&record_));
    ExpectSampleFiles(&record_);
    // Closed before the next round reuses the record.
    EXPECT_EQ(0, CloseArchive(&record_));
  }
}

INSTANTIATE_TEST_SUITE_P(AllVersions, ArchiveVariantTest, ::testing::ValuesIn(AllVariants()), VariantName);

// Operations that run before an asynchronous whole-file read has finished
// wait for it.
TEST_F(ArchiveTest, OperationsWaitForAPendingRead) {
  WriteFileBytes(PathOf("a.RVA"), Build(SampleEntries(), Options(5)));
  // Asynchronous, without a key.
  ASSERT_EQ(0, OpenArchiveFileInMemory(&record_, PathOf("a.RVA").c_str(), nullptr, 1));
  // The lookup waits for the read to end before it searches.
  EXPECT_NE(nullptr, FindArchiveFile("PLAYER\\THIKO.PNG", &record_));
  // The wait inside the lookup has cleared the pending read.
  EXPECT_EQ(0, record_.pendingRead);
  EXPECT_EQ(PixelBytes(20000), MemberBytes(&record_, "player/thiko.png"));
  EXPECT_EQ(0, CloseArchive(&record_));

  // Closed while the read may still run.
  ASSERT_EQ(0, OpenArchiveFileInMemory(&record_, PathOf("a.RVA").c_str(), nullptr, 1));
  EXPECT_EQ(0, CloseArchive(&record_));
  // The close also waits for the read and leaves the record zeroed.
  EXPECT_TRUE(IsZeroed(record_));
}

// ---------------------------------------------------------------------------
// Keys

TEST_F(ArchiveTest, KeyTextAndFallbackKey) {
  struct Case {
    const char* name;
    const char* writtenWith;  // null: the fallback key
    const char* openedWith;
    bool opens;
  };
  // Eight cases over three archives: no key, "abc", and the fallback key.
  const Case cases[] = {
      {"NoKeyOpensWithNoKey", "", nullptr, true},         {"NoKeyOpensWithEmptyText", "", "", true},
      {"KeyTextOpensWithIt", "abc", "abc", true},         {"KeyTextNeedsIt", "abc", nullptr, false},
      {"OtherKeyTextFails", "abc", "zzz", false},         {"NoKeyRefusesAKeyText", "", "abc", false},
      {"FallbackOpensWithNoKey", nullptr, nullptr, true}, {"FallbackOpensWithAnyKeyText", nullptr, "anything", true},
  };
  // Each version builds its own three archives.
  for (int version : {3, 5, 6}) {
    // The archives the cases write, each built once: "", "abc" and the fallback key.
    std::map<std::string, Bytes> built;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " version " << version);
      // A one-character string holding NUL names the fallback archive in the map, apart from the
      // no-key archive's "".
      const std::string written = c.writtenWith == nullptr ? std::string(1, '\0') : c.writtenWith;
      // Each archive is built on first use and reused by the later cases of the version.
      if (built.count(written) == 0) {
        PackerOptions options = Options(version);
        // The fallback key replaces any key text.
        if (c.writtenWith == nullptr) options.fallbackKey = true;
        else options.keyText = c.writtenWith;
        built[written] = Build(SampleEntries(), options);
      }
      const Bytes& original = built[written];
      Bytes image = original;
      // Opening gives 0 or -1 exactly as the case says.
      EXPECT_EQ(c.opens ? 0 : -1, OpenArchiveFromMemory(&record_, image.data(), image.size(), c.openedWith));
      if (c.opens) {
        EXPECT_EQ(WordBytes(5000, 1), MemberBytes(&record_, "readme.txt"));
      } else {
        // A refused open leaves the record all zero.
        EXPECT_TRUE(IsZeroed(record_));
      }
      CloseArchive(&record_);
      // The caller's buffer is restored whether the open worked or not.
      EXPECT_TRUE(image == original);

      WriteFileBytes(PathOf("k.RVA"), original);
      // The tables-only file open must agree with the memory open.
      EXPECT_EQ(c.opens ? 0 : -1, OpenArchiveFileTablesOnly(&record_, PathOf("k.RVA").c_str(), c.openedWith));
      CloseArchive(&record_);
    }
  }
}

TEST_F(ArchiveTest, KeyMaking) {
  uint8_t none[12], empty[12], a[12], b[12];
  MakeArchiveKey(nullptr, none);
  MakeArchiveKey("", empty);
  // No text and empty text make the same key.
  EXPECT_EQ(0, memcmp(none, empty, 12));

  // The text repeats from its start; only its first 12 bytes count.
  MakeArchiveKey("ab", a);
  // "ab" repeats to "abababababab", the first 12 bytes of the longer text.
  MakeArchiveKey("ababababababzzz", b);
  EXPECT_EQ(0, memcmp(a, b, 12));
  MakeArchiveKey("0123456789AB", a);
  MakeArchiveKey("0123456789ABCDEF", b);
  // Bytes past the twelfth change nothing.
  EXPECT_EQ(0, memcmp(a, b, 12));
  MakeArchiveKey("abc", b);
  MakeArchiveKey("ab", a);
  // A different text repeats differently: "abcabc…" against "abab…".
  EXPECT_NE(0, memcmp(a, b, 12));
  // A nonempty text does not give the no-text key.
  EXPECT_NE(0, memcmp(a, none, 12));
}

TEST_F(ArchiveTest, ApplyArchiveKeyFollowsTheKeyPosition) {
  uint8_t key[12];
  MakeArchiveKey("position test", key);
  const Bytes original = RandomBytes(300, 5);
  // Sizes around 48, four key lengths, and positions around 12; 0x100000007 % 12 is 11, so that
  // case starts at the key's last byte, where a position cut to 32 bits would start at 7.
  for (size_t size : {0u, 1u, 11u, 47u, 48u, 49u, 96u, 200u, 300u})
    for (uint64_t position : {0ull, 1ull, 11ull, 12ull, 13ull, 0x100000007ull}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " position " << position);
      Bytes data(original.begin(), original.begin() + size);
      ApplyArchiveKey(data.data(), size, position, key);
      for (size_t i = 0; i < size; ++i)
        ASSERT_EQ(static_cast<uint8_t>(original[i] ^ key[(position + i) % 12]), data[i]) << i;
      // XOR undoes itself, so a second call restores the data.
      ApplyArchiveKey(data.data(), size, position, key);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), original.begin()));
    }
}

// ---------------------------------------------------------------------------
// Code pages and names

TEST_F(ArchiveTest, CodePageGivesTheCharacterSet) {
  struct Case {
    int version;
    uint32_t codePage;
    uint64_t highBits;  // version 6: set in the field's upper half
    int charSet;
  };
  // Version 3 gives 0 even for 932; from version 4 the code page chooses the set, and an unlisted
  // one such as 1252 gives 0.
  const Case cases[] = {
      {3, 932, 0, 0},  {4, 932, 0, 1}, {4, 936, 0, 4}, {5, 949, 0, 2}, {5, 950, 0, 3},
      {5, 1252, 0, 0}, {6, 949, 0, 2}, {6, 932, 0, 1}, {6, 0, 0, 0},   {6, 932, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " code page " << c.codePage);
    PackerOptions options = Options(c.version);
    options.codePage = c.codePage;
    PackerLayout layout;
    Bytes image = Build(SampleEntries(), options, &layout);
    // Only the version 6 row sets high bits.
    if (c.highBits != 0) {
      // The header is unscrambled before the change and scrambled again after it.
      FlipScrambling(&image, layout, c.version);
      // The code page field starts at header offset 40; this sets its upper four bytes, which
      // makes the set 0 even for 932.
      Put(&image, 40 + 4, c.highBits, 4);
      FlipScrambling(&image, layout, c.version);
    }
    ASSERT_EQ(0, OpenArchiveFromMemory(&record_, image.data(), image.size(), nullptr));
    // The record shows the character set that was chosen.
    EXPECT_EQ(c.charSet, record_.charSet);
    CloseArchive(&record_);
  }
}

TEST_F(ArchiveTest, NamesMatchCaseInsensitiveForSingleByteLettersOnly) {
  const std::vector<PackerEntry> entries = {
      File("Thiko.png", TextBytes("thiko")),
      File("\x82\x60.txt", TextBytes("full-width A")),  // double-byte upper-case A
      File("\x82\x61"
           "b.txt",
           TextBytes("trail a")),                       // trail byte equal to "a"
      File("\x95\x5C\\inner.txt", TextBytes("inner")),  // folder whose trail byte is "\"
  };
  for (int version : {3, 6}) {
    SCOPED_TRACE(version);
    // Versions 3 and 6 cover the old and the new table layout.
    Bytes image = Build(entries, Options(version));
    ASSERT_EQ(0, OpenArchiveFromMemory(&record_, image.data(), image.size(), nullptr));
    struct Lookup {
      const char* path;
      const char* expected;  // null: not found
    };
    // Single-byte letters match in any case; the byte after a lead byte is never case-folded, and
    // a lead byte keeps a following "\\" from splitting the path.
    const Lookup lookups[] = {
        {"THIKO.PNG", "thiko"},
        {"thiko.PNG", "thiko"},
        {"\\Thiko.png", "thiko"},
        {"\x82\x60.TXT", "full-width A"},
        {"\x82\x81.txt", nullptr},  // double-byte lower-case a is another name
        {"\x82\x61"
         "B.TXT",
         "trail a"},
        {"\x82\x41"
         "B.TXT",
         nullptr},  // the trail byte was not upper-cased
        {"\x95\x5C\\INNER.TXT", "inner"},
        {"\x95\x5C/inner.txt", "inner"},
        {"\x95\\inner.txt", nullptr},
    };
    for (const Lookup& l : lookups) {
      SCOPED_TRACE(l.path);
      // A null expectation means the lookup must fail.
      if (l.expected == nullptr) {
        EXPECT_EQ(nullptr, FindArchiveFile(l.path, &record_));
      } else {
        EXPECT_EQ(TextBytes(l.expected), MemberBytes(&record_, l.path));
      }
    }
    CloseArchive(&record_);
  }

  // Code page 949: every byte from 0x80 leads, so 0xB0 "a" is one character.
  PackerOptions korean = Options(6);
  korean.codePage = 949;
  Bytes image = Build({File("\xB0"
                            "a.txt",
                            TextBytes("hangul"))},
                      korean);
  ASSERT_EQ(0, OpenArchiveFromMemory(&record_, image.data(), image.size(), nullptr));
  // The lower-case "a" after 0xB0 stays as it was stored.
  EXPECT_EQ(TextBytes("hangul"), MemberBytes(&record_,
                                             "\xB0"
                                             "a.TXT"));
  EXPECT_EQ(nullptr, FindArchiveFile("\xB0"
                                     "A.TXT",
                                     &record_));
  CloseArchive(&record_);
}

TEST_F(ArchiveTest, SearchNames) {
  Bytes image = Build(SampleEntries(), Options(6));
  ASSERT_EQ(0, OpenArchiveFromMemory(&record_, image.data(), image.size(), nullptr));
  ArchiveSearchName name;
  int consumed = -1;
  // Returns the name's length, 3, and consumed counts the separator too, 4.
  EXPECT_EQ(3, MakeArchiveSearchName("abc\\def", &record_, &name, &consumed));
  EXPECT_EQ(4, consumed);
  // Names are upper-cased and padded with NULs to 4-byte units: "ABC\0" fills one unit.
  EXPECT_EQ(1, name.units);
  // The sum adds the name's bytes: 65 + 66 + 67 = 198.
  EXPECT_EQ('A' + 'B' + 'C', name.sum);
  EXPECT_EQ(0, memcmp(name.bytes, "ABC\0", 4));

  // Four letters leave no room for a NUL in one unit, so the name takes two units, eight bytes.
  EXPECT_EQ(4, MakeArchiveSearchName("abcd", &record_, &name, &consumed));
  EXPECT_EQ(4, consumed);
  EXPECT_EQ(2, name.units);  // at least one NUL
  EXPECT_EQ(0, memcmp(name.bytes, "ABCD\0\0\0\0", 8));

  // A leading separator gives an empty name and consumes just that one byte.
  EXPECT_EQ(0, MakeArchiveSearchName("/x", &record_, &name, &consumed));
  EXPECT_EQ(1, consumed);
  // The trailing "\\" is the second byte of a two-byte character, so both bytes form the name.
  EXPECT_EQ(2, MakeArchiveSearchName("\x95\x5C", &record_, &name, nullptr));

  const std::string longest(ARCHIVE_NAME_MAX - 1, 'n');
  // A name of ARCHIVE_NAME_MAX - 1 bytes is the longest accepted.
  EXPECT_EQ(ARCHIVE_NAME_MAX - 1, MakeArchiveSearchName(longest.c_str(), &record_, &name, nullptr));
  const std::string tooLong(ARCHIVE_NAME_MAX, 'n');
  // One byte more is refused with -1, and a lookup of it fails.
  EXPECT_EQ(-1, MakeArchiveSearchName(tooLong.c_str(), &record_, &name, &consumed));
  EXPECT_EQ(nullptr, FindArchiveFile(tooLong.c_str(), &record_));
  CloseArchive(&record_);
}

// ---------------------------------------------------------------------------
// Folders

class ArchiveFolderTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    // Two folder levels and a file at each level.
    image_ = Build({File("sub\\deep\\x.txt", TextBytes("x")), File("sub\\y.txt", TextBytes("y")),
                    File("top.txt", TextBytes("top"))},
                   Options(6));
    ASSERT_EQ(0, OpenArchiveFromMemory(&record_, image_.data(), image_.size(), nullptr));
    // The record starts at the root after opening.
    root_ = record_.currentDirectory;
    // Each change moves the record's current folder, which is read back as that folder's pointer.
    ASSERT_EQ(0, ChangeArchiveDirectory(&record_, "SUB", 1, nullptr));
    sub_ = record_.currentDirectory;
    ASSERT_EQ(0, ChangeArchiveDirectory(&record_, "DEEP", 1, nullptr));
    deep_ = record_.currentDirectory;
    // Every test starts from the root.
    record_.currentDirectory = root_;
    ASSERT_NE(root_, sub_);
    ASSERT_NE(sub_, deep_);
  }
  // Maps the letters of the case tables to the saved folders.
  unsigned char* Named(char which) { return which == 'R' ? root_ : which == 'S' ? sub_ : deep_; }

  Bytes image_;
  unsigned char* root_ = nullptr;
  unsigned char* sub_ = nullptr;
  unsigned char* deep_ = nullptr;
};

TEST_F(ArchiveFolderTest, ChangeDirectoryTable) {
  struct Case {
    // R, S or D: the folder the change starts from.
    char from;  // R root, S sub, D deep
    const char* path;
    // After a failure, 1 returns to the starting folder and 0 leaves the last folder reached, as
    // the "sub\\nope" rows show.
    int restore;
    int result;
    char to;
    const char* failed;  // the missing component, upper-cased
  };
  // Separators of either kind, leading, trailing and doubled, fold away; ".." at the root stays at
  // the root, and a file never counts as a folder.
  const Case cases[] = {
      {'R', ".", 1, 0, 'R', nullptr},
      {'D', ".", 1, 0, 'D', nullptr},
      {'D', "\\", 1, 0, 'R', nullptr},
      {'D', "/", 1, 0, 'R', nullptr},
      {'D', "..", 1, 0, 'S', nullptr},
      {'S', "..", 1, 0, 'R', nullptr},
      {'R', "..", 1, 0, 'R', nullptr},  // the root's parent is the root
      {'R', "sub", 1, 0, 'S', nullptr},
      {'R', "Sub\\Deep", 1, 0, 'D', nullptr},
      {'R', "\\SUB\\DEEP\\", 1, 0, 'D', nullptr},
      {'S', "/sub/deep", 1, 0, 'D', nullptr},
      {'R', "SUB/../SUB/./DEEP", 1, 0, 'D', nullptr},
      {'D', "..\\..", 1, 0, 'R', nullptr},
      {'R', "sub//deep", 1, 0, 'D', nullptr},
      {'R', "nope", 1, -1, 'R', "NOPE"},
      {'R', "sub\\nope\\deep", 1, -1, 'R', "NOPE"},
      {'R', "sub\\nope", 0, -1, 'S', "NOPE"},
      {'R', "top.txt", 1, -1, 'R', "TOP.TXT"},  // a file is no folder
      {'S', "deep\\x.txt", 0, -1, 'D', "X.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " " << c.path);
    record_.currentDirectory = Named(c.from);
    ArchiveSearchName failed;
    memset(&failed, 0, sizeof(failed));
    // The failing component comes back upper-cased in failed.
    EXPECT_EQ(c.result, ChangeArchiveDirectory(&record_, c.path, c.restore, &failed));
    EXPECT_EQ(Named(c.to), record_.currentDirectory);
    if (c.failed != nullptr) {
      EXPECT_STREQ(c.failed, reinterpret_cast<const char*>(failed.bytes));
    }
  }
}

TEST_F(ArchiveFolderTest, FindingAFileKeepsTheCurrentFolder) {
  record_.currentDirectory = sub_;
  // Paths resolve from the current folder, and ".." or a leading "\\" reach past it.
  EXPECT_EQ(TextBytes("x"), MemberBytes(&record_, "deep\\x.txt"));
  EXPECT_EQ(TextBytes("y"), MemberBytes(&record_, "y.txt"));
  EXPECT_EQ(TextBytes("top"), MemberBytes(&record_, "\\top.txt"));
  EXPECT_EQ(TextBytes("top"), MemberBytes(&record_, "..\\top.txt"));
  // Lookups never move the current folder.
  EXPECT_EQ(sub_, record_.currentDirectory);
  // A root file is not found without a path from sub.
  EXPECT_EQ(nullptr, FindArchiveFile("top.txt", &record_));
  EXPECT_EQ(nullptr, FindArchiveFile("deep", &record_));    // a folder is no file
  EXPECT_EQ(nullptr, FindArchiveFile("deep\\", &record_));  // no file name
  EXPECT_EQ(nullptr, FindArchiveFile("nope\\x.txt", &record_));
  EXPECT_EQ(sub_, record_.currentDirectory);
}

// ---------------------------------------------------------------------------
// Damaged archives

// A mutation of the header or tables of a packed archive, made in plain
// form through the layout.
struct Damage {
  // Names the case in failure messages.
  const char* name;
  // Changes the plain image; the caller unscrambles before and scrambles again after.
  void (*apply)(Bytes* image, const PackerLayout& layout, int version);
};

// Header and table fields are 8 bytes wide from version 6, 4 bytes before.
int Wide(int version) { return version >= 6 ? 8 : 4; }

// Header fields: magic at 0, version at 2, table size at 4, then the data, table, file-table and
// directory-table offsets from 8, one width apart, for example 8, 16, 24, 32 in version 6 and 8,
// 12, 16, 20 before.
const Damage kHeaderDamage[] = {
    {"Magic", [](Bytes* image, const PackerLayout&, int) { (*image)[0] = 'X'; }},
    {"Version7", [](Bytes* image, const PackerLayout&, int) { Put(image, 2, 7, 2); }},
    {"TableSizeZero", [](Bytes* image, const PackerLayout&, int) { Put(image, 4, 0, 4); }},
    {"TableSizePastTheEnd",
     [](Bytes* image, const PackerLayout& layout, int) { Put(image, 4, layout.tableSize + 1, 4); }},
    {"TableOffsetPastTheEnd", [](Bytes* image, const PackerLayout&,
                                 int version) { Put(image, 8 + Wide(version), image->size(), Wide(version)); }},
    {"HugeTableOffset", [](Bytes* image, const PackerLayout&,
                           int version) { Put(image, 8 + Wide(version), 0xFFFFFFF0ull, Wide(version)); }},
    {"FileTableOffsetPastTheTable",
     [](Bytes* image, const PackerLayout& layout, int version) {
       Put(image, 8 + 2 * Wide(version), layout.tableSize + 4, Wide(version));
     }},
    {"DirectoryTableOffsetPastTheTable",
     [](Bytes* image, const PackerLayout& layout, int version) {
       Put(image, 8 + 3 * Wide(version), layout.tableSize - 4, Wide(version));
     }},
    {"RootEntryCountHuge",
     [](Bytes* image, const PackerLayout& layout, int version) {
       // The root's directory entry sits at the directory-table offset within the tables; its
       // entry count is its third field and its first entry the fourth.
       Put(image, layout.tableOffset + layout.directoryTableOffset + 2 * Wide(version), 0x10000000, Wide(version));
     }},
    {"RootFirstEntryPastTheTable",
     [](Bytes* image, const PackerLayout& layout, int version) {
       Put(image, layout.tableOffset + layout.directoryTableOffset + 3 * Wide(version), layout.tableSize,
           Wide(version));
     }},
};

TEST_F(ArchiveTest, DamagedHeadersAndTablesFailToOpen) {
  for (int version : {1, 3, 4, 5, 6}) {
    PackerLayout layout;
    const Bytes built = Build(SampleEntries(), Options(version), &layout);
    for (const Damage& damage : kHeaderDamage) {
      SCOPED_TRACE(testing::Message() << damage.name << " version " << version);
      // Unscramble, damage and scramble again, so each damage lands in the plain fields.
      Bytes image = built;
      FlipScrambling(&image, layout, version);
      damage.apply(&image, layout, version);
      FlipScrambling(&image, layout, version);
      // The damaged image as written, for checking that the failed open put every byte back.
      const Bytes damaged = image;

      // Refused, the record left all zero and the caller's buffer unchanged.
      EXPECT_EQ(-1, OpenArchiveFromMemory(&record_, image.data(), image.size(), nullptr));
      EXPECT_TRUE(IsZeroed(record_));
      EXPECT_TRUE(image == damaged) << "image left changed";

      WriteFileBytes(PathOf("d.RVA"), damaged);
      // Both ways of opening the file must refuse it too.
      EXPECT_EQ(-1, OpenArchiveFileTablesOnly(&record_, PathOf("d.RVA").c_str(), nullptr));
      EXPECT_TRUE(IsZeroed(record_));
      EXPECT_EQ(-1, OpenArchiveFileInMemory(&record_, PathOf("d.RVA").c_str(), nullptr, 0));
      EXPECT_TRUE(IsZeroed(record_));
    }
  }
}

TEST_F(ArchiveTest, ShortAndMissingFilesFailToOpen) {
  const Bytes image = Build(SampleEntries(), Options(6));
  // Cut images from empty to 47 bytes, each refused by all three opens.
  for (size_t size : {0u, 1u, 4u, 20u, 47u}) {
    SCOPED_TRACE(size);
    Bytes cut(image.begin(), image.begin() + size);
    EXPECT_EQ(-1, OpenArchiveFromMemory(&record_, cut.data(), cut.size(), nullptr));
    // The refused open leaves the cut copy as it was.
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), image.begin()));
    WriteFileBytes(PathOf("s.RVA"), cut);
    EXPECT_EQ(-1, OpenArchiveFileTablesOnly(&record_, PathOf("s.RVA").c_str(), nullptr));
    EXPECT_EQ(-1, OpenArchiveFileInMemory(&record_, PathOf("s.RVA").c_str(), nullptr, 0));
    EXPECT_TRUE(IsZeroed(record_));
  }
  // Tables that run past the end of a cut file.
  Bytes cut(image.begin(), image.end() - 10);
  WriteFileBytes(PathOf("s.RVA"), cut);
  EXPECT_EQ(-1, OpenArchiveFileTablesOnly(&record_, PathOf("s.RVA").c_str(), nullptr));
  EXPECT_EQ(-1, OpenArchiveFileTablesOnly(&record_, PathOf("missing.RVA").c_str(), nullptr));
  EXPECT_EQ(-1, OpenArchiveFileInMemory(&record_, PathOf("missing.RVA").c_str(), nullptr, 1));
  // A null image is refused whatever size comes with it.
  EXPECT_EQ(-1, OpenArchiveFromMemory(&record_, nullptr, 100, nullptr));
  EXPECT_TRUE(IsZeroed(record_));
}

// Entries that point outside the tables or the image: versions 5 and 6
// walk every file when opened from memory and refuse the archive; older
// ones find the fault when the entry is used.
TEST_F(ArchiveTest, DamagedEntries) {
  const std::vector<PackerEntry> entries = {File("sub\\a.txt", TextBytes("aaaa")), File("b.txt", TextBytes("bbbb")),
                                            File("c.txt", TextBytes("cccc"))};
  struct EntryDamage {
    const char* name;
    int field;  // 0 name offset, 1 data offset, 2 size
    uint64_t value;
  };
  // Each value lies far past the tables and the image.
  const EntryDamage damages[] = {
      {"NameOffsetPastTheTable", 0, 0x7FFFFFF0},
      {"DataOffsetPastTheImage", 1, 0x7FFFFFF0},
      {"SizePastTheImage", 2, 0x7FFFFFF0},
  };
  for (int version : {3, 5, 6})
    for (const EntryDamage& damage : damages) {
      SCOPED_TRACE(testing::Message() << damage.name << " version " << version);
      PackerLayout layout;
      Bytes image = Build(entries, Options(version, PACK_NEVER), &layout);
      const PackerFileLayout& b = layout.files[0];  // the root's files come first
      ASSERT_EQ("b.txt", b.path);
      const int w = Wide(version);
      // Field positions in the entry.
      const uint64_t offsets[3] = {0, version >= 6 ? 40u : 32u, version >= 6 ? 48u : 36u};
      FlipScrambling(&image, layout, version);
      // entryPosition is an offset in the whole image, so the field is reached directly.
      Put(&image, b.entryPosition + offsets[damage.field], damage.value, w);
      FlipScrambling(&image, layout, version);
      const Bytes damaged = image;

      const int result = OpenArchiveFromMemory(&record_, image.data(), image.size(), nullptr);
      // Versions from 5 check every entry's data and size on opening from memory; a bad name
      // offset is not refused there.
      if (version >= 5 && damage.field != 0) {
        EXPECT_EQ(-1, result);
        EXPECT_TRUE(image == damaged);
      } else {
        ASSERT_EQ(0, result);
        uint32_t position = 0, size = 0;
        // Otherwise the archive opens, only b.txt fails, and its neighbours still read.
        EXPECT_EQ(-1, GetArchiveFileLocation(&record_, "b.txt", &position, &size));
        EXPECT_EQ(TextBytes("cccc"), MemberBytes(&record_, "c.txt"));
        EXPECT_EQ(TextBytes("aaaa"), MemberBytes(&record_, "sub\\a.txt"));
        CloseArchive(&record_);
        EXPECT_TRUE(image == damaged);
      }
      // Tables only: the entry is refused when it is used.
      WriteFileBytes(PathOf("e.RVA"), damaged);
      // Opening tables only does not check the entries, so even versions 5 and 6 open.
      ASSERT_EQ(0, OpenArchiveFileTablesOnly(&record_, PathOf("e.RVA").c_str(), nullptr));
      EXPECT_NE(nullptr, FindArchiveFile("c.txt", &record_));
      CloseArchive(&record_);
    }
}

// File data lying over the header or the tables would change them while
// versions 5 and 6 are unscrambled in place: refused, image untouched.
TEST_F(ArchiveTest, DataOverHeaderOrTablesIsRefusedInPlace) {
  for (int version : {5, 6})
    for (int overTables : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (overTables ? " tables" : " header"));
      PackerLayout layout;
      Bytes image = Build({File("a.txt", TextBytes("aaaa")), File("b.txt", TextBytes("bbbb"))}, Options(version),
                          &layout);
      // Byte 2 of the header, the version field, or 8 bytes into the tables.
      const uint64_t target = overTables ? layout.tableOffset + 8 : 2;
      // The data offset is counted from the data area, which follows the header.
      const int64_t offset = static_cast<int64_t>(target) - static_cast<int64_t>(layout.dataOffset);
      if (offset < 0) {
        // Reach the header by moving the data area itself.
        FlipScrambling(&image, layout, version);
        // A data-area offset of 0 puts the data area over the header.
        Put(&image, 8, 0, Wide(version));
        FlipScrambling(&image, layout, version);
      } else {
        FlipScrambling(&image, layout, version);
        // Points b.txt's data into the tables.
        Put(&image, layout.files[1].entryPosition + (version >= 6 ? 40 : 32), static_cast<uint64_t>(offset),
            Wide(version));
        FlipScrambling(&image, layout, version);
      }
      const Bytes damaged = image;
      // Refused, with the caller's image left as it was.
      EXPECT_EQ(-1, OpenArchiveFromMemory(&record_, image.data(), image.size(), nullptr));
      EXPECT_TRUE(image == damaged);
    }
}

// A folder whose directory entry leads back to the root: lookups stay
// bounded by the path, and the memory walk of versions 5 and 6 refuses it.
TEST_F(ArchiveTest, FolderLoopsAreBounded) {
  for (int version : {3, 6}) {
    SCOPED_TRACE(version);
    PackerLayout layout;
    Bytes image = Build({File("sub\\a.txt", TextBytes("a")), File("b.txt", TextBytes("b"))}, Options(version), &layout);
    // The entry size differs between the old and new table layouts.
    const int entrySize = ArchiveFileEntrySize(version);
    // The root's own entry comes first, then "sub".
    const uint64_t subEntry = layout.tableOffset + layout.fileTableOffset + entrySize;
    // For a folder's entry, this field holds where its folder lies; zero is the root's.
    const uint64_t dataField = subEntry + (version >= 6 ? 40 : 32);
    FlipScrambling(&image, layout, version);
    // Before the change sub's folder is not the root.
    ASSERT_NE(0u, Get(image, dataField, Wide(version)));
    Put(&image, dataField, 0, Wide(version));  // "sub" is the root again
    FlipScrambling(&image, layout, version);
    const Bytes damaged = image;
    const int result = OpenArchiveFromMemory(&record_, image.data(), image.size(), nullptr);
    // Versions from 5 walk every file on opening from memory and refuse the loop.
    if (version >= 5) {
      EXPECT_EQ(-1, result);
      EXPECT_TRUE(image == damaged);
      continue;
    }
    ASSERT_EQ(0, result);
    // Each "sub" leads back to the root, so any number of them still reaches b.txt.
    EXPECT_EQ(TextBytes("b"), MemberBytes(&record_, "sub\\sub\\sub\\b.txt"));
    // a.txt is no longer reachable, since sub now shows the root's members.
    EXPECT_EQ(nullptr, FindArchiveFile("sub\\a.txt", &record_));
    CloseArchive(&record_);
    EXPECT_TRUE(image == damaged);
  }
}

// Versions 0 and 1 have no packed size: asking the packer to pack stores.
TEST_F(ArchiveTest, OldVersionsStoreEveryFile) {
  for (int version : {0, 1}) {
    PackerLayout layout;
    // PACK_ALWAYS is asked for; the layout shows what was written.
    Build(SampleEntries(), Options(version, PACK_ALWAYS), &layout);
    for (const PackerFileLayout& file : layout.files) EXPECT_FALSE(file.packed) << file.path;
  }
}

TEST_F(ArchiveTest, PackerRefusesBadInput) {
  Bytes out;
  std::string error;
  // Version 7 is refused with an error text.
  EXPECT_FALSE(BuildArchive(SampleEntries(), Options(7), &out, nullptr, &error));
  EXPECT_FALSE(error.empty());
  // Names that differ only in case are refused.
  EXPECT_FALSE(BuildArchive({File("a.txt", {}), File("A.TXT", {})}, Options(6), &out, nullptr, &error));
  // An empty component in a path is refused.
  EXPECT_FALSE(BuildArchive({File("a\\\\b.txt", {})}, Options(6), &out, nullptr, &error));
  // A path cannot be both a file and a folder.
  EXPECT_FALSE(BuildArchive({File("a", {}), File("a\\b.txt", {})}, Options(6), &out, nullptr, &error));
  // An explicit folder with a file inside it is accepted.
  EXPECT_TRUE(BuildArchive({Folder("a"), File("a\\b.txt", {})}, Options(6), &out, nullptr, &error)) << error;
}

}  // namespace
