// 3-D sound: the listener, the emitters of 3-D play buffers and the
// DirectSound computation of a 3-D volume and pan from distance, cone and
// the listener's side direction; the result goes through the buffer's
// volume and pan application. With XAudio2: the reverb submix voice of a
// 3-D buffer, X3DAudio's output matrices, Doppler ratio and the low-pass
// filters of both sends.
// Threads: main thread or a loading job, under the callers' sound lock.
// Platform: X3DAudioCalculate (loaded with XAudio2), the reverb effect
// ("CreateAudioReverb" of XAudio2 2.8, the 2.7 reverb class through COM), the
// submix voice and its effect parameters, the source voice's SetOutputVoices,
// SetOutputMatrix, SetOutputFilterParameters and SetFrequencyRatio;
// DirectSound through the buffer layer.
#include <float.h>
#include <math.h>
#include <string.h>

#include "RaRadaraLog.h"
#include "RaRadaraSystem.h"
#include "VeVirud.h"

namespace {

// Our copy of the X3DAudio records (byte-packed, as the library expects).
#pragma pack(push, 1)
struct D_X3DAUDIO_CONE {
  // Fields follow the library's cone order: inner and outer angle, then an inner and outer value
  // for volume, low-pass and reverb, so each of the last three pairs is read as inner first.
  float innerAngle, outerAngle, innerVolume, outerVolume, innerLpf, outerLpf, innerReverb, outerReverb;
};
struct D_X3DAUDIO_LISTENER {
  Vector3 front, top, position, velocity;
  D_X3DAUDIO_CONE* cone;
};
struct D_X3DAUDIO_CURVE_POINT {
  float distance, setting;
};
struct D_X3DAUDIO_CURVE {
  const D_X3DAUDIO_CURVE_POINT* points;
  UINT32 count;
};
// Field order and widths must match the library's emitter record exactly, because the whole record
// is handed to X3DAudioCalculate by pointer; a reordered or added field would shift every later
// member.
struct D_X3DAUDIO_EMITTER {
  D_X3DAUDIO_CONE* cone;
  Vector3 front, top, position, velocity;
  float innerRadius, innerRadiusAngle;
  UINT32 channelCount;
  float channelRadius;
  float* channelAzimuths;
  const D_X3DAUDIO_CURVE* volumeCurve;
  const D_X3DAUDIO_CURVE* lfeCurve;
  const D_X3DAUDIO_CURVE* lpfDirectCurve;
  const D_X3DAUDIO_CURVE* lpfReverbCurve;
  const D_X3DAUDIO_CURVE* reverbCurve;
  float curveDistanceScaler, dopplerScaler;
};
// The library writes the matrix through the caller's pointer, as sourceChannels times
// destinationChannels floats; the scalar outputs after the channel counts are filled according to
// the calculate flags.
struct D_X3DAUDIO_DSP_SETTINGS {
  float* matrix;
  float* delayTimes;
  UINT32 sourceChannels, destinationChannels;
  float lpfDirect, lpfReverb, reverbLevel, dopplerFactor, angle, distance, emitterVelocity, listenerVelocity;
};
#pragma pack(pop)
typedef void(__cdecl* X3DAudioCalculateFunction)(const unsigned char* instance, const D_X3DAUDIO_LISTENER* listener,
                                                 const D_X3DAUDIO_EMITTER* emitter, UINT32 flags,
                                                 D_X3DAUDIO_DSP_SETTINGS* settings);

enum {
  X3D_CALCULATE_FLAGS = 0x3D,  // matrix, low-pass direct and reverb, reverb, Doppler
  X3D_REDIRECT_TO_LFE = 0x20000,
  SPEAKER_LOW_FREQUENCY_BIT = 0x8,
};

// Curve distances are scaled by curveDistanceScaler, set to the emitter radius below, so with
// radius 10 the volume falls linearly from 1 at distance 0 to 0.5 at 5 and 0 at 10.
const D_X3DAUDIO_CURVE_POINT VolumePoints[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
// Low-frequency send is full at the emitter and gone from a quarter of the radius onward, e.g.
// beyond 2.5 for radius 10.
const D_X3DAUDIO_CURVE_POINT LfePoints[] = {{0.0f, 1.0f}, {0.25f, 0.0f}, {1.0f, 0.0f}};
// Reverb starts at half level close up, peaks at three quarters of the radius and fades to nothing
// at the radius itself.
const D_X3DAUDIO_CURVE_POINT ReverbPoints[] = {{0.0f, 0.5f}, {0.75f, 1.0f}, {1.0f, 0.0f}};
const D_X3DAUDIO_CURVE VolumeCurve = {VolumePoints, 2};
const D_X3DAUDIO_CURVE LfeCurve = {LfePoints, 3};
const D_X3DAUDIO_CURVE ReverbCurve = {ReverbPoints, 3};

// The XAudio2 2.7 reverb class.
const CLSID CLSID_AudioReverb27 = {0x6a93130e, 0x1d53, 0x41d1, {0xa9, 0xcf, 0xe7, 0x58, 0x80, 0x0b, 0xb1, 0x79}};
typedef HRESULT(WINAPI* CreateAudioReverbFunction)(IUnknown** effect);

const float PI_OVER_SIX = 3.14159265f / 6.0f;
// Position, velocity and radius changes smaller than this on every axis are ignored, so jitter
// does not trigger a recompute.
const float MOVE_THRESHOLD = 0.001f;
// Pan is clamped to plus or minus this value, so even a source straight to the side keeps some
// signal in the far channel.
const float PAN_LIMIT = 0.8f;

// True as soon as any single axis differs by at least the threshold; e.g. a move of 0.0005 on x
// alone counts as no move.
bool Moved(const Vector3& a, const Vector3& b) {
  return fabsf(a.x - b.x) >= MOVE_THRESHOLD || fabsf(a.y - b.y) >= MOVE_THRESHOLD || fabsf(a.z - b.z) >= MOVE_THRESHOLD;
}

LockRecord* SoundLock() { return &HandleManagers[HANDLETYPE_SOUND].lock; }

const char LOG_NOT_3D_SOUND[] = "３Ｄサウンドではないサウンドハンドルが渡されました";
const char LOG_BAD_3D_VALUE[] = "３Ｄサウンドの位置・速度が指定されていないか、聞こえる距離が正の値ではありません";

// Marks the emitter dirty first; a stopped buffer keeps the flag, so the change is applied by the
// next UpdatePlayBuffer3D call, while a playing one is updated at once and its result returned.
int Recompute(SoundBufferRecord* b) {
  b->emitter.dirty = 1;
  DWORD status = 0;
  const int playing = GetPlayBufferStatus(b, &status) == 0 && (status & DSBSTATUS_PLAYING) != 0;
  return playing ? UpdatePlayBuffer3D(b) : 0;
}

}  // namespace

// Returns -1 before touching matrix when X3DAudio is not loaded, the source has more than 8 or
// fewer than 1 channels, or the product of the channel counts would not fit X3D_MATRIX_MAX; any of
// the four scalar outputs may be null and is then skipped.
int ComputeX3DAudioMatrix(const Sound3DEmitter* e, int sourceChannels, int destinationChannels, float* matrix,
                          float* doppler, float* reverbLevel, float* lpfDirect, float* lpfReverb) {
  if (SoundSystem.X3DAudioCalculateFunc == nullptr || sourceChannels < 1 || sourceChannels > 8 ||
      destinationChannels < 1 || sourceChannels * destinationChannels > X3D_MATRIX_MAX) {
    return -1;
  }
  const Sound3DListener* l = &SoundSystem.listener;
  // The published default directional cone of an X3DAudio listener.
  D_X3DAUDIO_CONE listenerCone = {5.0f * PI_OVER_SIX, 11.0f * PI_OVER_SIX, 1.0f, 0.75f, 0.0f, 0.25f, 0.708f, 1.0f};
  D_X3DAUDIO_LISTENER listener = {l->front, l->up, l->position, l->velocity, &listenerCone};
  // Both cone angles are zero, so every direction lies outside the inner cone and takes the outer
  // values of full volume and low-pass.
  D_X3DAUDIO_CONE cone = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
  // All azimuths zero put every source channel at the emitter's centre, spread only by the small
  // channel radius.
  float azimuths[8] = {};
  D_X3DAUDIO_EMITTER emitter;
  memset(&emitter, 0, sizeof(emitter));
  emitter.cone = &cone;
  emitter.front = Vector3{0.0f, 0.0f, 1.0f};
  emitter.top = Vector3{0.0f, 1.0f, 0.0f};
  emitter.position = e->position;
  emitter.velocity = e->velocity;
  emitter.innerRadius = 2.0f;
  emitter.innerRadiusAngle = 3.14159265f / 4.0f;
  emitter.channelCount = static_cast<UINT32>(sourceChannels);
  emitter.channelRadius = 0.1f;
  emitter.channelAzimuths = azimuths;
  emitter.volumeCurve = &VolumeCurve;
  emitter.lfeCurve = &LfeCurve;
  emitter.reverbCurve = &ReverbCurve;
  // The emitter radius scales the normalized curves, so a larger radius stretches every curve
  // distance proportionally.
  emitter.curveDistanceScaler = e->radius;
  emitter.dopplerScaler = 1.0f;
  D_X3DAUDIO_DSP_SETTINGS dsp;
  memset(&dsp, 0, sizeof(dsp));
  // The matrix is cleared to its full capacity, not just the used part, so the entries past
  // sourceChannels times destinationChannels read as zero.
  memset(matrix, 0, sizeof(float) * X3D_MATRIX_MAX);
  dsp.matrix = matrix;
  dsp.sourceChannels = static_cast<UINT32>(sourceChannels);
  dsp.destinationChannels = static_cast<UINT32>(destinationChannels);
  UINT32 flags = X3D_CALCULATE_FLAGS;
  // Low-frequency redirection is requested only when the output channel mask contains the
  // low-frequency speaker.
  if (SoundSystem.channelMask & SPEAKER_LOW_FREQUENCY_BIT) flags |= X3D_REDIRECT_TO_LFE;
  reinterpret_cast<X3DAudioCalculateFunction>(SoundSystem.X3DAudioCalculateFunc)(SoundSystem.x3dInstance, &listener,
                                                                                 &emitter, flags, &dsp);
  if (doppler) *doppler = dsp.dopplerFactor;
  if (reverbLevel) *reverbLevel = dsp.reverbLevel;
  if (lpfDirect) *lpfDirect = dsp.lpfDirect;
  if (lpfReverb) *lpfReverb = dsp.lpfReverb;
  return 0;
}

// Maps an X3DAudio low-pass coefficient to an XAudio2 filter frequency: a coefficient of 1 gives 2
// sin(pi/6) = 1.0, the fully open filter, and 0 gives 0.
float LowPassFrequencyFromCoefficient(float coefficient) { return 2.0f * sinf(PI_OVER_SIX * coefficient); }

// Refuses a buffer with no voice or backend, no mastering voice, or a submix already attached; the
// 2.8 mastering voice is preferred whenever both exist.
int AttachReverbSubmix(SoundBufferRecord* b) {
  IXAudio2MasteringVoice* master = SoundSystem.master28 ? SoundSystem.master28 : SoundSystem.master27;
  if (b->voice == nullptr || b->backend == nullptr || master == nullptr || b->submix != nullptr) return -1;
  IUnknown* effect = nullptr;
  HRESULT hr = E_FAIL;
  if (SoundSystem.xaudio28 != nullptr) {
    if (SoundSystem.CreateAudioReverbFunc != nullptr) {
      hr = reinterpret_cast<CreateAudioReverbFunction>(SoundSystem.CreateAudioReverbFunc)(&effect);
    }
  } else {
    hr = CreateComInstance(CLSID_AudioReverb27, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                           reinterpret_cast<void**>(&effect), 0);
  }
  IXAudio2SubmixVoice* submix = nullptr;
  // The submix gets as many channels as the source voice, so the reverb send can use a square
  // matrix.
  if (SUCCEEDED(hr) && effect != nullptr) {
    XAUDIO2_EFFECT_DESCRIPTOR descriptor = {effect, TRUE, static_cast<UINT32>(b->voiceChannels)};
    XAUDIO2_EFFECT_CHAIN chain = {1, &descriptor};
    UINT32 channels = static_cast<UINT32>(b->voiceChannels);
    hr = b->backend->createSubmixVoice(&submix, channels, &chain);
    if (FAILED(hr)) submix = nullptr;
  }
  // Parameters are written while the effect is enabled from the descriptor, then the effect is
  // disabled until playing starts.
  if (submix != nullptr) {
    // Preset 0 (Forest) in the running version's layout; off until play.
    if (SoundSystem.xaudio28 != nullptr) {
      b->reverbParams = SoundSystem.reverb28[0];
      submix->SetEffectParameters(0, &b->reverbParams, sizeof(SoundReverbParameters28), XAUDIO2_COMMIT_NOW);
    } else {
      memset(&b->reverbParams, 0, sizeof(b->reverbParams));
      b->reverbParams.base = SoundSystem.reverb27[0];
      submix->SetEffectParameters(0, &b->reverbParams.base, sizeof(SoundReverbParameters), XAUDIO2_COMMIT_NOW);
    }
    submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
  } else if (effect != nullptr) {
    effect->Release();
    effect = nullptr;
  }
  // Filtered sends, so that the low-pass of each can be set.
  XAUDIO2_SEND_DESCRIPTOR sends[2] = {{XAUDIO2_SEND_USEFILTER, master}, {XAUDIO2_SEND_USEFILTER, submix}};
  // When no submix was created, only the filtered send to the mastering voice is set, yet the
  // function still reports -1.
  XAUDIO2_VOICE_SENDS list = {submix != nullptr ? 2u : 1u, sends};
  b->voice->SetOutputVoices(&list);
  // The buffer now owns the submix and the effect reference; ReleaseReverbSubmix gives both back.
  b->submix = submix;
  b->reverbEffect = effect;
  return submix != nullptr ? 0 : -1;
}

// Non-3-D sounds and sounds already listed are skipped, so repeated calls add a node at most once;
// the insertion takes the sound lock itself.
void AddToPlaying3DList(SoundRecord* sound, int handle) {
  if (!sound->is3D || sound->onPlaying3DList) return;
  ENTER_LOCK(SoundLock());
  HandleListAddFront(&SoundSystem.playing3DHead, &sound->playing3DNode, handle, sound);
  sound->onPlaying3DList = 1;
  LeaveLock(SoundLock());
}

// Clears the flag together with the unlink, so a later AddToPlaying3DList may list the sound
// again; this function does not take the sound lock itself.
void RemoveFromPlaying3DList(SoundRecord* sound) {
  if (!sound->onPlaying3DList) return;
  HandleListRemove(&sound->playing3DNode);
  sound->onPlaying3DList = 0;
}

// Returns 0 for a buffer without voice or submix; otherwise the fade state is advanced with the
// current playing status and time.
int IsPlayBufferReverbActive(SoundBufferRecord* b, int now) {
  if (!b->present || b->voice == nullptr || b->submix == nullptr) return 0;
  int before = b->reverbState;
  DWORD status = 0;
  int playing = GetPlayBufferStatus(b, &status) == 0 && (status & DSBSTATUS_PLAYING) != 0;
  int active = UpdateReverbFade(&b->reverbState, &b->reverbStartTime, playing, now);
  // The submix effect is disabled only when the state read before the fade update was 2 and the
  // fade now reports inactive.
  if (!active && before == 2) b->submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
  return active;
}

// The submix voice is destroyed before the effect reference it runs is released; both pointers are
// nulled, so a second call does nothing.
void ReleaseReverbSubmix(SoundBufferRecord* b) {
  if (b->submix != nullptr) b->submix->DestroyVoice();
  b->submix = nullptr;
  if (b->reverbEffect != nullptr) b->reverbEffect->Release();
  b->reverbEffect = nullptr;
}

// Position and velocity are zeroed; side is up crossed with front, (0,1,0) x (0,0,1) = (1,0,0),
// matching what SetSound3DListener derives.
void ResetSound3DListener(Sound3DListener* l) {
  memset(l, 0, sizeof(*l));
  l->front = Vector3{0.0f, 0.0f, 1.0f};
  l->up = Vector3{0.0f, 1.0f, 0.0f};
  l->side = Vector3{1.0f, 0.0f, 0.0f};
  // The angles of the default directional cone; a source behind is heard at 0.75.
  l->innerAngle = 5.0f * PI_OVER_SIX;
  l->outerAngle = 11.0f * PI_OVER_SIX;
  l->innerVolume = 1.0f;
  l->outerVolume = 0.75f;
}

// Front and up are normalized separately and side is their normalized cross product; on failure
// nothing in the listener is changed.
int SetSound3DListener(const Vector3* position, const Vector3* front, const Vector3* up) {
  Sound3DListener* l = &SoundSystem.listener;
  Vector3 f = NormalizeVectorGuarded(front->x, front->y, front->z);
  Vector3 u = NormalizeVectorGuarded(up->x, up->y, up->z);
  Vector3 side;
  VectorCross(&side, &u, &f);
  float length = VectorLengthGuarded(side.x, side.y, side.z);
  // A zero cross product also results when either input normalizes to a zero vector.
  if (length == 0.0f) return -1;  // front and up parallel
  l->position = *position;
  l->front = f;
  l->up = u;
  l->side = Vector3{side.x / length, side.y / length, side.z / length};
  return 0;
}

int SetSound3DListenerCone(float innerAngle, float outerAngle, float innerVolume, float outerVolume) {
  // Only the angles are checked; equal angles are accepted and handled in ComputeSound3DVolumePan
  // without a division.
  if (innerAngle < 0.0f || outerAngle < innerAngle) return -1;
  Sound3DListener* l = &SoundSystem.listener;
  l->innerAngle = innerAngle;
  l->outerAngle = outerAngle;
  l->innerVolume = innerVolume;
  l->outerVolume = outerVolume;
  return 0;
}

// Volume is distance falloff times listener cone gain; pan is the direction's component along the
// listener's side.
void ComputeSound3DVolumePan(const Sound3DListener* l, const Vector3* position, float radius, float* volume,
                             float* pan) {
  Vector3 d;
  VectorSub(&d, position, &l->position);
  float distance = VectorLengthGuarded(d.x, d.y, d.z);
  // Linear falloff, zero beyond the radius or for a non-positive radius; e.g. radius 10 at
  // distance 4 gives 0.6.
  float distanceVolume = radius > 0.0f && distance <= radius ? 1.0f - distance / radius : 0.0f;
  // A source on the listener counts as straight ahead.
  Vector3 direction = distance > 0.0f ? Vector3{d.x / distance, d.y / distance, d.z / distance} : l->front;
  float cosine = VectorDot(&l->front, &direction);
  cosine = cosine > 1.0f ? 1.0f : (cosine < -1.0f ? -1.0f : cosine);
  // Doubling the half-angle from front lets it be compared with the full cone angles. A source at
  // 90 degrees gives angle pi, between 5pi/6 and 11pi/6, so the default cone yields 1 - 0.25 *
  // (pi/6) / pi, about 0.958; a source behind gives 2pi and the outer 0.75.
  float angle = 2.0f * acosf(cosine);
  float cone;
  if (angle < l->innerAngle) {
    cone = l->innerVolume;
  } else if (angle > l->outerAngle || l->outerAngle <= l->innerAngle) {
    cone = l->outerVolume;
  } else {
    cone = l->innerVolume +
           (l->outerVolume - l->innerVolume) * (angle - l->innerAngle) / (l->outerAngle - l->innerAngle);
  }
  *volume = distanceVolume * cone;
  // A source at the listener's position gets a centred pan; e.g. a source straight along side
  // gives 1, clamped to 0.8.
  float p = distance > 0.0f ? VectorDot(&l->side, &direction) : 0.0f;
  *pan = p > PAN_LIMIT ? PAN_LIMIT : (p < -PAN_LIMIT ? -PAN_LIMIT : p);
}

// A source buffer's emitter is copied whole, including position, velocity and radius; either way
// the dirty flag is set so the first update computes the 3-D values.
void InitPlayBuffer3D(SoundBufferRecord* b, const SoundBufferRecord* source) {
  if (source != nullptr) {
    b->emitter = source->emitter;
  } else {
    memset(&b->emitter, 0, sizeof(b->emitter));
    b->emitter.is3D = 1;
    b->emitter.radius = SOUND_3D_DEFAULT_RADIUS;
    b->emitter.volume = 1.0f;
  }
  b->emitter.dirty = 1;
  // The attach result is ignored, so a buffer whose reverb submix cannot be created plays without
  // reverb.
  if (b->voice != nullptr && b->submix == nullptr) AttachReverbSubmix(b);
}

int SetPlayBuffer3DPosition(SoundBufferRecord* b, const Vector3* position) {
  if (!b->present || !b->emitter.is3D) return -1;
  if (!Moved(b->emitter.position, *position)) return 0;
  b->emitter.position = *position;
  return Recompute(b);
}

int SetPlayBuffer3DVelocity(SoundBufferRecord* b, const Vector3* velocity) {
  if (!b->present || !b->emitter.is3D) return -1;
  if (!Moved(b->emitter.velocity, *velocity)) return 0;
  b->emitter.velocity = *velocity;
  return Recompute(b);
}

int SetPlayBuffer3DRadius(SoundBufferRecord* b, float radius) {
  if (!b->present || !b->emitter.is3D) return -1;
  // The radius is not validated here; the handle functions reject non-positive, endless and NaN
  // radii before calling this.
  if (fabsf(b->emitter.radius - radius) < MOVE_THRESHOLD) return 0;
  b->emitter.radius = radius;
  return Recompute(b);
}

int UpdatePlayBuffer3D(SoundBufferRecord* b) {
  // Returns 0 without work when nothing changed since the last update.
  if (!b->present || !b->emitter.is3D || !b->emitter.dirty) return 0;
  IXAudio2MasteringVoice* master = SoundSystem.master28 ? SoundSystem.master28 : SoundSystem.master27;
  if (b->voice != nullptr && master != nullptr && SoundSystem.X3DAudioCalculateFunc != nullptr) {
    // XAudio2: X3DAudio's matrix toward the mastering voice and its Doppler
    // factor as the frequency ratio.
    float matrix[X3D_MATRIX_MAX];
    float doppler = 1.0f, reverbLevel = 0.0f, lpfDirect = 1.0f, lpfReverb = 1.0f;
    // The matrix targets the mastering voice's channel count; if X3DAudio rejects the channel
    // counts, control falls through to the volume and pan computation below.
    if (ComputeX3DAudioMatrix(&b->emitter, b->voiceChannels, SoundSystem.channelCount, matrix, &doppler, &reverbLevel,
                              &lpfDirect, &lpfReverb) == 0) {
      UINT32 channels = static_cast<UINT32>(b->voiceChannels);
      b->voice->SetOutputMatrix(master, channels, static_cast<UINT32>(SoundSystem.channelCount), matrix,
                                XAUDIO2_COMMIT_NOW);
      b->voice->SetFrequencyRatio(doppler, XAUDIO2_COMMIT_NOW);
      // A OneOverQ of 1.0 is passed with the low-pass frequency derived from the X3DAudio
      // coefficient.
      XAUDIO2_FILTER_PARAMETERS direct = {LowPassFilter, LowPassFrequencyFromCoefficient(lpfDirect), 1.0f};
      b->voice->SetOutputFilterParameters(master, &direct, XAUDIO2_COMMIT_NOW);
      if (b->submix != nullptr) {
        // Every source channel into every submix channel at the reverb level.
        float reverb[X3D_MATRIX_MAX];
        for (UINT32 i = 0; i < channels * channels; i++) reverb[i] = reverbLevel;
        b->voice->SetOutputMatrix(b->submix, channels, channels, reverb, XAUDIO2_COMMIT_NOW);
        XAUDIO2_FILTER_PARAMETERS toReverb = {LowPassFilter, LowPassFrequencyFromCoefficient(lpfReverb), 1.0f};
        b->voice->SetOutputFilterParameters(b->submix, &toReverb, XAUDIO2_COMMIT_NOW);
      }
      // The matrix carries distance and direction: the volumes take the
      // buffer's own levels alone.
      b->emitter.volume = 1.0f;
      b->emitter.pan = 0.0f;
      b->emitter.dirty = 0;
      // Reapplying the buffer's current pan is what pushes the new 3-D values into the output.
      return SetPlayBufferPan(b, b->pan);
    }
  }
  // Without XAudio2 and X3DAudio, distance and cone become volume and pan from the listener's side
  // vector.
  ComputeSound3DVolumePan(&SoundSystem.listener, &b->emitter.position, b->emitter.radius, &b->emitter.volume,
                          &b->emitter.pan);
  b->emitter.dirty = 0;
  // The volume and pan application folds the 3-D values in.
  return SetPlayBufferPan(b, b->pan);
}

// ---------------------------------------------------------------------------
// 3-D sounds through their handles.

int SetCreate3DSoundFlag(int flag) {
  // Any non-zero flag stores 1; it affects only sounds loaded afterwards through the load
  // settings.
  SoundSystem.loadSettings.is3D = flag ? 1 : 0;
  return 0;
}

namespace {
// Selects which field SetSound3DValue writes; the radius case reads the float argument, the others
// the vector.
enum Sound3DValue { SOUND_3D_POSITION, SOUND_3D_RADIUS, SOUND_3D_VELOCITY };

// Keeps one 3-D value of a sound, or its next-play override; a kept value
// goes to every play buffer at once (a playing one is recomputed).
int SetSound3DValue(int handle, Sound3DValue which, const Vector3* vector, float radius, int nextPlayOnly) {
  // Fails when no sound output is active, for an unknown handle, and logs for a non-3-D sound.
  if (GetSoundOutputKind() == SOUND_OUTPUT_NONE) return -1;
  SoundRecord* sound = GetSoundRecord(handle);
  if (sound == nullptr) return -1;
  if (!sound->is3D) {
    LogPrintf(LOG_NOT_3D_SOUND);
    return -1;
  }
  // A radius of 0, a negative, endless or NaN one cannot scale a distance.
  if ((which == SOUND_3D_RADIUS && !(radius > 0.0f && radius <= FLT_MAX)) ||
      (which != SOUND_3D_RADIUS && vector == nullptr)) {
    LogPrintf(LOG_BAD_3D_VALUE);
    return -1;
  }
  ENTER_LOCK(SoundLock());
  // A next-play value is stored with its set flag and leaves current play buffers untouched.
  if (nextPlayOnly) {
    switch (which) {
      case SOUND_3D_POSITION:
        sound->nextPosition3D = *vector;
        sound->nextPosition3DSet = 1;
        break;
      case SOUND_3D_RADIUS:
        sound->nextRadius3D = radius;
        sound->nextRadius3DSet = 1;
        break;
      case SOUND_3D_VELOCITY:
        sound->nextVelocity3D = *vector;
        sound->nextVelocity3DSet = 1;
        break;
    }
    LeaveLock(SoundLock());
    return 0;
  }
  switch (which) {
    case SOUND_3D_POSITION: sound->position3D = *vector; break;
    case SOUND_3D_RADIUS: sound->radius3D = radius; break;
    case SOUND_3D_VELOCITY: sound->velocity3D = *vector; break;
  }
  // Each present 3-D buffer gets the value; per-buffer failures are not reported and the function
  // returns 0.
  for (int i = 0; i < sound->bufferCount; i++) {
    SoundBufferRecord* b = &sound->buffers[i];
    if (!b->present || !b->emitter.is3D) continue;
    switch (which) {
      case SOUND_3D_POSITION: SetPlayBuffer3DPosition(b, vector); break;
      case SOUND_3D_RADIUS: SetPlayBuffer3DRadius(b, radius); break;
      case SOUND_3D_VELOCITY: SetPlayBuffer3DVelocity(b, vector); break;
    }
  }
  LeaveLock(SoundLock());
  return 0;
}
}  // namespace

int SetSoundHandle3DPosition(int sound, const Vector3* position) {
  // The zero radius is ignored for vector values.
  return SetSound3DValue(sound, SOUND_3D_POSITION, position, 0.0f, 0);
}

int SetSoundHandle3DRadius(int sound, float radius) {
  // The vector is unused for the radius, which is validated in SetSound3DValue.
  return SetSound3DValue(sound, SOUND_3D_RADIUS, nullptr, radius, 0);
}

int SetSoundHandle3DVelocity(int sound, const Vector3* velocity) {
  return SetSound3DValue(sound, SOUND_3D_VELOCITY, velocity, 0.0f, 0);
}

int SetNextPlaySoundHandle3DPosition(int sound, const Vector3* position) {
  // Stores the override only; buffers already playing keep their position.
  return SetSound3DValue(sound, SOUND_3D_POSITION, position, 0.0f, 1);
}

int SetNextPlaySoundHandle3DRadius(int sound, float radius) {
  // Stores the override only; buffers already playing keep their radius.
  return SetSound3DValue(sound, SOUND_3D_RADIUS, nullptr, radius, 1);
}

int SetNextPlaySoundHandle3DVelocity(int sound, const Vector3* velocity) {
  // Stores the override only; buffers already playing keep their velocity.
  return SetSound3DValue(sound, SOUND_3D_VELOCITY, velocity, 0.0f, 1);
}
