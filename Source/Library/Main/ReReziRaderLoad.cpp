// The image loader table and base-image loading: the loaders are tried in
// turn on one stream until one decodes it; then the optional mirror, key
// colour or premultiply and bitmap output; the colour-plus-alpha pair; and
// the raw "BGRA" format.
#include "ReReziRader.h"

#include <string.h>

#include "RaRadaraLog.h"
#include "VeRavoroString.h"
#include "ZiDezaru.h"

namespace {

// Log texts.
const char LOG_IMAGE_FILE_NOT_OPENED[] = "画像ファイル %s を開けませんでした";
const char LOG_MEMORY_IMAGE_UNREADABLE[] =
    "メモリ上の画像データを読み込めませんでした、対応していない形式か壊れています";
const char LOG_IMAGE_FILE_UNREADABLE[] = "画像ファイル %s を読み込めませんでした、対応していない形式か壊れています";

}  // namespace

// Loaders are tried in this order, after any user loaders. The trailing null slot is skipped
// because LoadImageByLoaders tests each entry for null.
const ImageLoaderFunc ImageLoaderTable[IMAGE_LOADER_TABLE_SIZE] = {
    LoadBmpImage, LoadJpegImage, LoadPngImage, LoadBgraImage, LoadTgaImage, LoadDdsImage, nullptr,
};

namespace {

// As the base-image core: the allocator keeps sizes in 32 bits and adds its
// own overhead.
const int64_t kImageLoadByteLimit = 0x7fffffffLL - 0x1000;

// Raw format layout: a 16-byte header holding the four-byte tag, a depth word, a width word and a
// height word, all little-endian. Rows of pixels with no padding follow.
enum {
  BGRA_HEADER_SIZE = 16,
  // Both depth values are four equal bytes, meaning 8 or 16 bits for each of the four channels.
  // Any other depth value makes the loader refuse the stream.
  BGRA_DEPTH_8 = 0x08080808,
  BGRA_DEPTH_16 = 0x10101010,
  // 1068 = 40 + 256 × 4 + 4: room for the header and a full 256-entry colour table. It is
  // allocated zeroed before ConvertBaseImageToDIB fills it.
  BITMAP_INFO_BLOCK_SIZE = 1068,  // 40-byte header, 256 colours, one spare word
};

// Little-endian read that needs no alignment: bytes 10 00 00 00 give 16.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Turns an image without alpha into exact ARGB8 (in place) and clears the
// pixels that match the key colour.
int KeyColorToZeroAlpha(BaseImageRecord* image, int keyColor) {
  // The conversion runs first so that every row holds 4-byte pixels at the image's pitch. The
  // comparison below then sees one layout whatever the loader produced.
  if (ConvertBaseImageToARGB8(image) != 0) return -1;
  // The key is compared with alpha forced to 0xFF, so key 0x00FF00FF becomes 0xFFFF00FF. Only
  // full-alpha pixels of exactly that RGB match, and each becomes 0, which clears colour and alpha
  // together.
  const uint32_t key = static_cast<uint32_t>(keyColor) | 0xff000000u;
  for (int y = 0; y < image->height; y++) {
    // Rows are stepped by pitch, not by width × 4, because the pitch may include padding.
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(image->pixels) +
                                                static_cast<intptr_t>(y) * image->pitch);
    for (int x = 0; x < image->width; x++) {
      if (row[x] == key) row[x] = 0;
    }
  }
  return 0;
}

// Handle 0 means there is no stream or it is already closed, so a further call does nothing. The
// memory flag picks the close function that matches how the handle was opened.
void CloseLoadStream(const ImageLoadSettings* settings, int memoryFlag, StreamHandle handle) {
  if (handle == 0) return;
  if (memoryFlag) {
    settings->memoryStream.Close(handle);
  } else {
    settings->fileAccess.Close(handle);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Stream helpers

int ImageStreamReadExact(ImageLoadStream* stream, void* buffer, size_t bytes) {
  // A request for zero bytes succeeds without calling the read function.
  if (bytes == 0) return 0;
  // Read as single bytes: a short read then shows as a short count.
  size_t got = stream->functions.Read(buffer, 1, bytes, stream->handle);
  // Any shortfall, whether from end of data or a read error, gives the same failure code.
  return got == bytes ? 0 : -1;
}

int ImageStreamSeek(ImageLoadStream* stream, int64_t offset, int origin) {
  return stream->functions.Seek(stream->handle, offset, origin);
}

int64_t ImageStreamTell(ImageLoadStream* stream) { return stream->functions.Tell(stream->handle); }

// Finds the remaining length by seeking to the end and back, restoring the position on every path.
// This lets a loader test that the data is long enough before it allocates.
int64_t ImageStreamBytesLeft(ImageLoadStream* stream) {
  int64_t position = ImageStreamTell(stream);
  if (position < 0) return -1;
  if (ImageStreamSeek(stream, 0, FILE_STREAM_SEEK_END) != 0) {
    ImageStreamSeek(stream, position, FILE_STREAM_SEEK_SET);
    return -1;
  }
  int64_t end = ImageStreamTell(stream);
  ImageStreamSeek(stream, position, FILE_STREAM_SEEK_SET);
  // An end before the current position reports 0 bytes left. A negative end reports -1, which is
  // below any needed size, so callers refuse.
  if (end < position) return end < 0 ? -1 : 0;
  return end - position;
}

int CheckImageLoadSize(int64_t width, int64_t height) {
  // Sides of zero or less, and sides over IMAGE_LOAD_SIDE_MAX, are refused. The 64-bit arguments
  // let callers pass unsigned 32-bit header values without wrapping.
  if (width < 1 || height < 1 || width > IMAGE_LOAD_SIDE_MAX || height > IMAGE_LOAD_SIDE_MAX) return -1;
  return 0;
}

// Returns the cap that the raw loader checks pixel bytes against.
int64_t GetImageLoadByteLimit() { return kImageLoadByteLimit; }

// Sets the geometry and pixel pointer and clears the mip and cube fields. The colour format is
// left for the loader to set.
void SetLoadedImageRecord(BaseImageRecord* image, int width, int height, int pitch, void* pixels) {
  image->width = width;
  image->height = height;
  image->pitch = pitch;
  image->pixels = pixels;
  image->mipLevelCount = 0;
  image->cubeFlag = 0;
}

// ---------------------------------------------------------------------------
// Raw "BGRA" images

int LoadBgraImage(ImageLoadStream* stream, BaseImageRecord* image) {
  uint8_t header[BGRA_HEADER_SIZE];
  uint8_t* pixels = nullptr;
  uint8_t* row = nullptr;
  // Every refusal jumps to refuse, which frees what was allocated and rewinds the stream so the
  // next loader starts at byte 0.
  if (ImageStreamReadExact(stream, header, sizeof(header)) != 0) goto refuse;
  if (memcmp(header, "BGRA", 4) != 0) goto refuse;
  {
    const uint32_t depth = ReadU32(header + 4);
    // Held in 64 bits so that width × 8 and pitch × height below cannot wrap for header values up
    // to 2^32 − 1.
    const int64_t width = ReadU32(header + 8);
    const int64_t height = ReadU32(header + 12);
    if (depth != BGRA_DEPTH_8 && depth != BGRA_DEPTH_16) goto refuse;
    if (CheckImageLoadSize(width, height) != 0) goto refuse;
    const int64_t pitch = width * 4;
    // 16-bit data has 8 source bytes for each output pixel: width 100 gives pitch 400 and source
    // pitch 800.
    const int64_t sourcePitch = depth == BGRA_DEPTH_8 ? pitch : width * 8;
    if (pitch * height > kImageLoadByteLimit) goto refuse;
    // Checked before allocating, so a header that claims a huge image over short data fails
    // without a large allocation. A -1 from a failed length query also fails this test.
    if (ImageStreamBytesLeft(stream) < sourcePitch * height) goto refuse;
    pixels = static_cast<uint8_t*>(MEM_ALLOC(static_cast<size_t>(pitch * height)));
    if (pixels == nullptr) goto refuse;
    if (depth == BGRA_DEPTH_8) {
      // 8-bit rows already match the output layout, so all rows are read in one call.
      if (ImageStreamReadExact(stream, pixels, static_cast<size_t>(pitch * height)) != 0) goto refuse;
    } else {
      // One source-row buffer is reused for every row.
      row = static_cast<uint8_t*>(MEM_ALLOC(static_cast<size_t>(sourcePitch)));
      if (row == nullptr) goto refuse;
      for (int64_t y = 0; y < height; y++) {
        if (ImageStreamReadExact(stream, row, static_cast<size_t>(sourcePitch)) != 0) goto refuse;
        uint8_t* out = pixels + y * pitch;
        // Little-endian 16-bit channels: keep the high byte of each.
        for (int64_t i = 0; i < pitch; i++) out[i] = row[i * 2 + 1];
      }
      MemFree(row);
      row = nullptr;
    }
    MakeColorFormatARGB8(&image->format);
    SetLoadedImageRecord(image, static_cast<int>(width), static_cast<int>(height), static_cast<int>(pitch), pixels);
    return 0;
  }
refuse:
  if (row != nullptr) MemFree(row);
  if (pixels != nullptr) MemFree(pixels);
  ImageStreamSeek(stream, 0, FILE_STREAM_SEEK_SET);
  return -1;
}

// ---------------------------------------------------------------------------
// The loader table and its driver

int LoadImageByLoaders(const ImageLoadSettings* settings, ImageLoadStream* stream, BaseImageRecord* image) {
  // The record is zeroed before and between attempts, so no loader sees fields left by an earlier
  // failed one.
  memset(image, 0, sizeof(*image));
  int userCount = settings->userLoaderCount;
  if (userCount < 0) userCount = 0;
  // The count is clamped to 0..USER_IMAGE_LOADER_MAX, so an out-of-range count cannot index past
  // the user table.
  if (userCount > USER_IMAGE_LOADER_MAX) userCount = USER_IMAGE_LOADER_MAX;
  for (int i = 0; i < userCount + IMAGE_LOADER_TABLE_SIZE; i++) {
    // User loaders come first, then the built-in table: with two user loaders, i = 2 is the BMP
    // loader.
    ImageLoaderFunc loader = i < userCount ? settings->userLoaders[i] : ImageLoaderTable[i - userCount];
    if (loader == nullptr) continue;
    // Each loader starts from byte 0, whatever position a failed loader left.
    ImageStreamSeek(stream, 0, FILE_STREAM_SEEK_SET);
    memset(image, 0, sizeof(*image));
    // The first loader to return 0 wins, and later loaders are not tried.
    if (loader(stream, image) == 0) return 0;
  }
  memset(image, 0, sizeof(*image));
  ImageStreamSeek(stream, 0, FILE_STREAM_SEEK_SET);
  return -1;
}

// Loads one image from a file or from memory through the loaders. It then applies the optional
// mirror, then either the key colour or premultiply, and returns either the base image record or a
// DIB header and bits. On -1 nothing is handed back.
int LoadBaseImageCore(const ImageLoadSettings* settings, const char* fileName, const void* bytes, int byteCount,
                      int memoryFlag, int bitmapFlag, int mirrorFlag, BaseImageRecord* image, BITMAPINFO** bitmapInfo,
                      void** bitmapBits) {
  if (settings == nullptr) return -1;
  if (image != nullptr) memset(image, 0, sizeof(*image));
  if (bitmapFlag) {
    // Bitmap output needs both out pointers; image output needs the record.
    if (bitmapInfo == nullptr || bitmapBits == nullptr) return -1;
    *bitmapInfo = nullptr;
    *bitmapBits = nullptr;
  } else if (image == nullptr) {
    return -1;
  }

  ImageLoadStream stream;
  if (memoryFlag) {
    if (bytes == nullptr || byteCount < 0) return -1;
    stream.functions = settings->memoryStream;
    // The memory stream reads the caller's bytes. byteCount must not be negative, since it is cast
    // to an unsigned 32-bit size.
    stream.handle = reinterpret_cast<StreamHandle>(CreateMemoryStream(bytes, static_cast<uint32_t>(byteCount)));
    if (stream.handle == 0) return -1;
  } else {
    if (fileName == nullptr) return -1;
    stream.functions = settings->fileStream;
    stream.handle = settings->fileAccess.Open(fileName, 0, 1, 0);
    if (stream.handle == 0) {
      LogPrintf(LOG_IMAGE_FILE_NOT_OPENED, fileName);
      return -1;
    }
  }

  BaseImageRecord loaded;
  // The stream opened above is closed on every path out: here, early for memory streams, at the
  // end, or at fail.
  if (LoadImageByLoaders(settings, &stream, &loaded) != 0) {
    CloseLoadStream(settings, memoryFlag, stream.handle);
    if (memoryFlag) {
      LogPrintf(LOG_MEMORY_IMAGE_UNREADABLE);
    } else {
      LogPrintf(LOG_IMAGE_FILE_UNREADABLE, fileName);
    }
    return -1;
  }
  // The memory stream is closed as soon as decoding ends and its handle set to 0, so the later
  // CloseLoadStream calls do nothing for it. A file stream stays open until the function returns.
  if (memoryFlag) {
    CloseLoadStream(settings, memoryFlag, stream.handle);
    stream.handle = 0;
  }

  // Only the value 1 mirrors. Compressed data is expanded first so the mirror works on plain
  // pixels.
  if (mirrorFlag == 1) {
    if (ExpandCompressedBaseImage(&loaded) != 0 || MirrorBaseImageHorizontally(&loaded) != 0) goto fail;
  }

  // With this setting on, an image with no alpha gets the key colour cleared instead of being
  // premultiplied, but only when the key setting is 1. Every other image is premultiplied.
  if (settings->UsePremultipliedAlphaOnLoad) {
    if (loaded.format.alphaWidth == 0 && settings->KeyColourToAlpha == 1) {
      if (KeyColorToZeroAlpha(&loaded, settings->LoadKeyColour) != 0) goto fail;
    } else if (PremultiplyBaseImageAlpha(&loaded) != 0) {
      goto fail;
    }
  }

  if (bitmapFlag) {
    // The DIB conversion works on expanded pixels, so compressed images are expanded first.
    if (ExpandCompressedBaseImage(&loaded) != 0) goto fail;
    BITMAPINFO* info = static_cast<BITMAPINFO*>(MEM_ALLOC_ZEROED(BITMAP_INFO_BLOCK_SIZE));
    if (info == nullptr) goto fail;
    void* bits = nullptr;
    int result = ConvertBaseImageToDIB(&loaded, info, &bits, 0, 0);
    if (result < 0) {
      MemFree(info);
      goto fail;
    }
    // A result of 1 means the DIB has its own bits, so the loaded pixels are released. A result of
    // 0 means the bits point into the loaded pixels.
    if (result == 1) {
      ReleaseBaseImage(&loaded);
    } else {
      // The bits are the image's own pixels; the caller owns them now.
      memset(&loaded, 0, sizeof(loaded));
    }
    *bitmapInfo = info;
    *bitmapBits = bits;
  } else {
    *image = loaded;
  }
  CloseLoadStream(settings, memoryFlag, stream.handle);
  return 0;

// Releases whatever the loaded record holds at the point of failure and closes the stream if it is
// still open.
fail:
  ReleaseBaseImage(&loaded);
  CloseLoadStream(settings, memoryFlag, stream.handle);
  return -1;
}

int LoadBaseImageWithSettings(const char* fileName, const void* bytes, int byteCount, int memoryFlag, int bitmapFlag,
                              int mirrorFlag, BaseImageRecord* image, BITMAPINFO** bitmapInfo, void** bitmapBits) {
  // The global settings are filled into a local record, so this whole load works from one set of
  // settings.
  ImageLoadSettings settings;
  SnapshotImageLoadSettings(&settings);
  return LoadBaseImageCore(&settings, fileName, bytes, byteCount, memoryFlag, bitmapFlag, mirrorFlag, image, bitmapInfo,
                           bitmapBits);
}

int LoadImageToBaseImage(const char* fileName, const void* bytes, int byteCount, int memoryFlag, BaseImageRecord* image,
                         int mirrorFlag) {
  // Image output only, with no DIB.
  return LoadBaseImageWithSettings(fileName, bytes, byteCount, memoryFlag, 0, mirrorFlag, image, nullptr, nullptr);
}

// Loads a colour image and, optionally, a separate alpha image. It returns -1 if the colour image
// fails, 1 if only the colour image is loaded, and 0 if both are.
int LoadBaseImagePair(const ImageLoadSettings* settings, const char* fileName, const void* bytes, int byteCount,
                      int memoryFlag, const void* alphaBytes, int alphaByteCount, int alphaMode, BaseImageRecord* image,
                      BaseImageRecord* alphaImage, int mirrorFlag) {
  // Cleared first, so every return of 1 leaves an empty alpha record.
  if (alphaImage != nullptr) memset(alphaImage, 0, sizeof(*alphaImage));
  if (LoadBaseImageCore(settings, fileName, bytes, byteCount, memoryFlag, 0, mirrorFlag, image, nullptr, nullptr) !=
      0) {
    return -1;
  }
  if (alphaImage == nullptr) return 1;
  int result;
  if (alphaMode == 0) {
    // Mode 0 derives the alpha file name from the colour file name, so a memory load without a
    // name gets no alpha image.
    if (fileName == nullptr) return 1;
    const int length = GetStringLength(fileName);
    char* alphaName = static_cast<char*>(MEM_ALLOC(static_cast<size_t>(length) + 3));
    if (alphaName == nullptr) return 1;
    MakeAlphaImageFileName(fileName, alphaName);
    // A missing alpha file is the normal case: open it quietly first.
    StreamHandle probe = settings->fileAccess.Open(alphaName, 0, 1, 0);
    // With no alpha file, the colour image is returned alone, and LoadBaseImageCore never writes
    // its log line for a file that cannot be opened.
    if (probe == 0) {
      MemFree(alphaName);
      return 1;
    }
    settings->fileAccess.Close(probe);
    result = LoadBaseImageCore(settings, alphaName, nullptr, 0, 0, 0, mirrorFlag, alphaImage, nullptr, nullptr);
    MemFree(alphaName);
  } else if (alphaMode == 1) {
    // Mode 1 decodes the alpha image from the caller's second buffer.
    if (alphaBytes == nullptr) return 1;
    result = LoadBaseImageCore(settings, nullptr, alphaBytes, alphaByteCount, 1, 0, mirrorFlag, alphaImage, nullptr,
                               nullptr);
  } else {
    // Any other mode loads no alpha image.
    return 1;
  }
  // A failed alpha load keeps the colour image and reports 1, as if there were no alpha image.
  if (result != 0) {
    memset(alphaImage, 0, sizeof(*alphaImage));
    return 1;
  }
  return 0;
}

int LoadBaseImagePairWithSettings(const char* fileName, const void* bytes, int byteCount, int memoryFlag,
                                  const void* alphaBytes, int alphaByteCount, int alphaMode, BaseImageRecord* image,
                                  BaseImageRecord* alphaImage, int mirrorFlag) {
  ImageLoadSettings settings;
  SnapshotImageLoadSettings(&settings);
  return LoadBaseImagePair(&settings, fileName, bytes, byteCount, memoryFlag, alphaBytes, alphaByteCount, alphaMode,
                           image, alphaImage, mirrorFlag);
}
