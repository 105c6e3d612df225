// Ogg Vorbis conversion for the sound converter (kind 2): vorbisfile over the
// converter's stream, or the large-read file layer.
#ifndef DEVIRERERGG_H
#define DEVIRERERGG_H

#include "VeVirudConvert.h"

enum { OGG_LAYER_READ_SIZE = 65536 };

int OpenOggConversion(SoundConversion* conversion);
int ConvertOggBlock(SoundConversion* conversion);
int SeekOggConversion(SoundConversion* conversion, int64_t sample);
// The bytes of the stream's claimed length in PCM (0 when it has none), in
// 64 bits: a page's granule position may claim any length.
int64_t GetOggConvertedSize(SoundConversion* conversion);
int ReleaseOggConversion(SoundConversion* conversion);  // 0

#endif  // DEVIRERERGG_H
