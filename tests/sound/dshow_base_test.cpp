// The DirectShow base layer through direct calls: media types owning their
// format blocks, partial matching, the media-type and pin enumerators,
// sample times and the memory reader's reads at the int64 limits.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include "DShowBase.h"
#include "ZoRevOStrmBaseFilterGrabber.h"

#include <mmreg.h>

using namespace RiDov;

namespace {

AM_MEDIA_TYPE PcmType(WAVEFORMATEX* format) {
  AM_MEDIA_TYPE t;
  memset(&t, 0, sizeof(t));
  t.majortype = MEDIATYPE_Audio;
  t.subtype = MEDIASUBTYPE_PCM;
  t.formattype = FORMAT_WaveFormatEx;
  t.cbFormat = sizeof(*format);
  t.pbFormat = reinterpret_cast<BYTE*>(format);
  return t;
}

TEST(DShowBase, MediaTypesOwnTheirFormatBlocks) {
  WAVEFORMATEX wave = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  AM_MEDIA_TYPE offered = PcmType(&wave);
  D_CMediaType a;
  EXPECT_TRUE(a.IsEmpty());
  ASSERT_EQ(a.Set(offered), S_OK);
  EXPECT_NE(a.pbFormat, offered.pbFormat);
  EXPECT_EQ(memcmp(a.pbFormat, &wave, sizeof(wave)), 0);
  D_CMediaType b(a);
  EXPECT_NE(b.pbFormat, a.pbFormat);
  wave.nChannels = 1;  // the copies are independent of the source
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(b.pbFormat)->nChannels, 2);
  b.Reset();
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.pbFormat, nullptr);
  b = a;
  EXPECT_EQ(b.cbFormat, sizeof(WAVEFORMATEX));
}

TEST(DShowBase, PartialMatchingTable) {
  WAVEFORMATEX wave = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  AM_MEDIA_TYPE pcm = PcmType(&wave);
  AM_MEDIA_TYPE video = pcm;
  video.majortype = MEDIATYPE_Video;
  video.subtype = MEDIASUBTYPE_RGB32;
  AM_MEDIA_TYPE otherFormat = pcm;
  otherFormat.formattype = FORMAT_VideoInfo;
  const GUID null = GUID_NULL;
  const struct {
    GUID major, sub, format;
    const AM_MEDIA_TYPE* offered;
    HRESULT result;
  } rows[] = {
      {null, null, null, &video, S_OK},  // nothing set: anything
      {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, null, &pcm, S_OK},
      {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, null, &otherFormat, S_OK},
      {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, null, &video, VFW_E_INVALID_MEDIA_TYPE},
      {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, &otherFormat, VFW_E_INVALID_MEDIA_TYPE},
      {MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, null, &pcm, VFW_E_INVALID_MEDIA_TYPE},
      {MEDIATYPE_Audio, null, null, &pcm, S_OK},
      {MEDIATYPE_Audio, null, null, nullptr, E_POINTER},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
    AM_MEDIA_TYPE wanted;
    memset(&wanted, 0, sizeof(wanted));
    wanted.majortype = rows[i].major;
    wanted.subtype = rows[i].sub;
    wanted.formattype = rows[i].format;
    D_CMediaType accepted;
    accepted.Set(wanted);
    EXPECT_EQ(accepted.AcceptsPartially(rows[i].offered), rows[i].result) << "row " << i;
  }
}

TEST(DShowBase, EnumeratorHandsOutCopies) {
  WAVEFORMATEX wave = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  AM_MEDIA_TYPE first = PcmType(&wave);
  AM_MEDIA_TYPE second = first;
  second.subtype = MEDIASUBTYPE_IEEE_FLOAT;
  const AM_MEDIA_TYPE* list[] = {&first, &second};
  D_CEnumMediaTypes* e = D_CEnumMediaTypes::Create(list, 2);
  ASSERT_NE(e, nullptr);
  AM_MEDIA_TYPE* got[3] = {};
  ULONG fetched = 9;
  EXPECT_EQ(e->Next(3, got, nullptr), E_INVALIDARG);
  EXPECT_EQ(e->Next(1, got, nullptr), S_OK);
  EXPECT_TRUE(got[0]->subtype == MEDIASUBTYPE_PCM);
  EXPECT_NE(got[0]->pbFormat, first.pbFormat);
  DeleteMediaTypeCopy(got[0]);
  IEnumMediaTypes* clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_TRUE(got[0]->subtype == MEDIASUBTYPE_IEEE_FLOAT);
  DeleteMediaTypeCopy(got[0]);
  // The clone stands where the original stood.
  EXPECT_EQ(clone->Next(1, got, &fetched), S_OK);
  EXPECT_TRUE(got[0]->subtype == MEDIASUBTYPE_IEEE_FLOAT);
  DeleteMediaTypeCopy(got[0]);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(e->Skip(5), S_FALSE);
  EXPECT_EQ(e->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  IUnknown* unknown = nullptr;
  EXPECT_EQ(e->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(clone->Release(), 0u);
  EXPECT_EQ(e->Release(), 0u);
  EXPECT_EQ(D_CEnumMediaTypes::Create(list, D_CEnumMediaTypes::CAPACITY + 1), nullptr);
}

// Skips of any ULONG count over the grabber's two pins: one past what is
// left ends the enumeration, none turns the position back (a count read as
// a negative int did); zero at the end skips zero of zero asked.
TEST(DShowBase, PinEnumeratorSkipsAnyCount) {
  HRESULT hr = E_FAIL;
  D_CSampleGrabber* grabber = D_CSampleGrabber::CreateInstance(nullptr, &hr);
  ASSERT_NE(grabber, nullptr);
  const struct {
    ULONG first, count;
    HRESULT result;
    ULONG left;  // pins Next gives afterwards
  } rows[] = {
      {0, 0xFFFFFFFFu, S_FALSE, 0},
      {2, 0xFFFFFFFFu, S_FALSE, 0},
      {1, 0xFFFFFFFEu, S_FALSE, 0},
      {0, 3, S_FALSE, 0},
      {0, 2, S_OK, 0},
      {0, 1, S_OK, 1},
      {1, 0, S_OK, 1},
      {2, 0, S_OK, 0},
      {0, 0, S_OK, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.first << " then " << row.count);
    IEnumPins* pins = nullptr;
    ASSERT_EQ(grabber->EnumPins(&pins), S_OK);
    ASSERT_EQ(pins->Skip(row.first), S_OK);
    EXPECT_EQ(pins->Skip(row.count), row.result);
    IPin* got[2] = {};
    ULONG fetched = 9;
    pins->Next(2, got, &fetched);
    EXPECT_EQ(fetched, row.left);
    for (ULONG i = 0; i < fetched && i < 2; i++) got[i]->Release();
    pins->Release();
  }
  grabber->Release();
}

// A sample timed with a start alone ends one unit after it, the last time
// of all at itself.
TEST(DShowBase, SampleWithoutStopEndsAfterItsStart) {
  BYTE bytes[16] = {};
  const REFERENCE_TIME starts[] = {0, -5, INT64_MAX - 1, INT64_MAX, INT64_MIN};
  const REFERENCE_TIME ends[] = {1, -4, INT64_MAX, INT64_MAX, INT64_MIN + 1};
  for (size_t i = 0; i < sizeof(starts) / sizeof(starts[0]); i++) {
    D_CMediaSample sample(nullptr, bytes, sizeof(bytes));
    REFERENCE_TIME start = starts[i], end = 0, gotStart = 0;
    ASSERT_EQ(sample.SetTime(&start, nullptr), S_OK);
    EXPECT_EQ(sample.GetTime(&gotStart, &end), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(gotStart, starts[i]);
    EXPECT_EQ(end, ends[i]) << starts[i];
  }
}

// The memory reader takes a sample's times as byte positions (10,000,000
// units a byte): times so far apart that their difference passes int64 are
// refused, as any span longer than the sample or shorter than none.
TEST(DShowBase, MemoryReaderRefusesTimesFarApart) {
  const REFERENCE_TIME kUnit = 10000000;
  BYTE data[64];
  for (int i = 0; i < 64; i++) data[i] = static_cast<BYTE>(i * 3);
  D_CMemStream stream(data, sizeof(data), 0xFFFFFFFF);
  D_CMediaType type;
  type.majortype = MEDIATYPE_Stream;
  HRESULT hr = E_FAIL;
  D_CMemReader* reader = D_CMemReader::Create(&stream, &type, &hr);
  ASSERT_NE(reader, nullptr);
  IAsyncReader* async = nullptr;
  ASSERT_EQ(reader->GetPin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async)), S_OK);
  const struct {
    REFERENCE_TIME start, end;
    HRESULT result;
    LONG read;
  } rows[] = {
      {10 * kUnit, 14 * kUnit, S_OK, 4},
      {60 * kUnit, 68 * kUnit, S_FALSE, 4},
      {10 * kUnit, INT64_MIN + 3 * kUnit, E_INVALIDARG, 0},
      {10 * kUnit, INT64_MIN, E_INVALIDARG, 0},
      {-kUnit, INT64_MAX, E_INVALIDARG, 0},
      {INT64_MIN, INT64_MAX, E_INVALIDARG, 0},
      {INT64_MAX, INT64_MIN, E_INVALIDARG, 0},
      {14 * kUnit, 10 * kUnit, E_INVALIDARG, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.start << " to " << row.end);
    BYTE buffer[16] = {};
    D_CMediaSample sample(nullptr, buffer, sizeof(buffer));
    REFERENCE_TIME start = row.start, end = row.end;
    ASSERT_EQ(sample.SetTime(&start, &end), S_OK);
    sample.SetActualDataLength(0);
    EXPECT_EQ(async->SyncReadAligned(&sample), row.result);
    EXPECT_EQ(sample.GetActualDataLength(), row.read);
    if (row.read > 0) {
      EXPECT_EQ(buffer[0], data[row.start / kUnit]);
    }
  }
  async->Release();
  reader->Release();
}

}  // namespace
