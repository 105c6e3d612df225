// DirectShow base layer: media samples, the memory allocator, the pin and
// filter bases, input and output pins, the pin enumerator and the in-place
// transform filter.
// Threads: connection and state changes come from the graph's thread under
// the filter lock; samples arrive on upstream's streaming thread (in-place
// filters hold their receive lock meanwhile); an allocator guards its free
// list with its own lock, and GetBuffer waits on its event without it.
// Platform: the strmif.h interfaces (IPin, IMemInputPin, IMemAllocator,
// IMediaSample, IBaseFilter, IMediaEventSink), CoTaskMemAlloc, events.
#include <new>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include "DShowBase.h"
#include "ZiDezaru.h"

namespace RiDov {

namespace {

// IEnumPins over the pins of a filter, holding a reference on the filter.
class PinEnumerator final : public IEnumPins {
 public:
  // The count starts at 1, so the creator owns the first reference. The filter is AddRef'd so it
  // outlives every enumerator over its pins, Clone's included. `position` is the index of the next
  // pin that Next will return.
  PinEnumerator(D_CBaseFilter* filter, int position) : refCount_(1), filter_(filter), position_(position) {
    filter_->AddRef();
  }
  // Balances the filter reference taken in the constructor; the enumerator itself is deleted only
  // through Release reaching zero.
  ~PinEnumerator() { filter_->Release(); }
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IEnumPins) {
      return GiveInterface(static_cast<IEnumPins*>(this), out);
    }
    return NoInterface(out);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }
  // Deletes the enumerator when the count reaches zero and returns the count as it was after the
  // decrement, so a caller never reads a freed object.
  STDMETHODIMP_(ULONG) Release() override {
    LONG left = InterlockedDecrement(&refCount_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  // Returns up to `count` pins from the current position, each AddRef'd for the caller to release.
  // It gives S_FALSE when fewer came back. Example: two pins, position 1, count 3 gives one pin,
  // *fetched 1, S_FALSE and position 2.
  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (pins == nullptr) return E_POINTER;
    // Per the IEnumPins contract, `fetched` may be left null only when a single pin is asked for.
    if (count > 1 && fetched == nullptr) return E_INVALIDARG;
    ULONG got = 0;
    while (got < count && position_ < filter_->GetPinCount()) {
      D_CBasePin* pin = filter_->GetPin(position_++);
      // A null slot still uses up its position, so it is passed over rather than retried; the
      // position has already moved on.
      if (pin == nullptr) continue;
      pin->AddRef();
      pins[got++] = pin;
    }
    if (fetched != nullptr) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    const int total = filter_->GetPinCount();
    // Compared with what is left: any ULONG count, none wrapping the
    // position; zero asked is zero skipped, at the end too.
    const ULONG left = position_ < total ? static_cast<ULONG>(total - position_) : 0;
    // Skipping beyond the end parks the position at the end. Example: total 2, position 1, count 5
    // gives left 1, position 2 and S_FALSE; count 1 gives position 2 and S_OK.
    if (count > left) {
      position_ = total;
      return S_FALSE;
    }
    position_ += static_cast<int>(count);
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  // The clone starts at this enumerator's current position, takes its own filter reference in the
  // constructor and is returned with one reference. On allocation failure *out is null.
  STDMETHODIMP Clone(IEnumPins** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) PinEnumerator(filter_, position_);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Changed only through the Interlocked calls, so AddRef and Release from different threads agree
  // on the count.
  volatile LONG refCount_;
  D_CBaseFilter* filter_;
  int position_;
};

// True only when the major, sub and format types are all non-null. Connect then tries exactly that
// type and skips enumeration.
bool IsFullySpecified(const AM_MEDIA_TYPE* type) {
  return type != nullptr && type->majortype != GUID_NULL && type->subtype != GUID_NULL && type->formattype != GUID_NULL;
}

// GUID_NULL fields of `partial` (or a null `partial`) match anything.
bool MatchesPartially(const AM_MEDIA_TYPE* partial, const AM_MEDIA_TYPE* type) {
  if (partial == nullptr) return true;
  // Each non-null field must be equal. Example: a partial type with only majortype set matches
  // every subtype and format of that major type.
  if (partial->majortype != GUID_NULL && partial->majortype != type->majortype) return false;
  if (partial->subtype != GUID_NULL && partial->subtype != type->subtype) return false;
  if (partial->formattype != GUID_NULL && partial->formattype != type->formattype) return false;
  return true;
}

// Compares the three GUIDs and the format block byte for byte; the sample size and flag fields are
// not compared. When cbFormat is zero for both, pbFormat is never read.
bool SameMediaType(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b) {
  return a->majortype == b->majortype && a->subtype == b->subtype && a->formattype == b->formattype &&
         a->cbFormat == b->cbFormat && (a->cbFormat == 0 || memcmp(a->pbFormat, b->pbFormat, a->cbFormat) == 0);
}

// Copies at most capacity-1 characters and always writes a terminator, so a longer name is cut
// short and a null source gives an empty name. `capacity` must be at least 1.
void CopyName(wchar_t* to, size_t capacity, const wchar_t* from) {
  if (from == nullptr) from = L"";
  wcsncpy(to, from, capacity - 1);
  to[capacity - 1] = L'\0';
}

}  // namespace

// ---- media sample ----

D_CMediaSample::D_CMediaSample(D_CBaseAllocator* allocator, BYTE* buffer, LONG size)
    : nextFree(nullptr), allocator_(allocator), buffer_(buffer), size_(size), actual_(size), refCount_(0), flags_(0),
      start_(0), end_(0), mediaStart_(0), mediaEnd_(0), mediaTimeValid_(false), type_(nullptr) {}

// Frees the sample's own copy of an attached media type, if it has one.
D_CMediaSample::~D_CMediaSample() { DeleteMediaTypeCopy(type_); }

STDMETHODIMP D_CMediaSample::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMediaSample) {
    return GiveInterface(static_cast<IMediaSample*>(this), out);
  }
  return NoInterface(out);
}

// The count starts at 0 from the constructor. A sample on the allocator's free list therefore has
// no references, and GetBuffer adds the first.
STDMETHODIMP_(ULONG) D_CMediaSample::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

// At zero the sample is not deleted but handed back to its allocator. ReleaseBuffer relinks it and
// drops the allocator reference GetBuffer took, so the allocator, not the sample, decides when the
// memory goes.
STDMETHODIMP_(ULONG) D_CMediaSample::Release() {
  LONG left = InterlockedDecrement(&refCount_);
  if (left == 0) allocator_->ReleaseBuffer(this);
  return static_cast<ULONG>(left);
}

STDMETHODIMP D_CMediaSample::GetPointer(BYTE** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

// Returns the buffer's capacity; the amount of valid data is GetActualDataLength.
STDMETHODIMP_(LONG) D_CMediaSample::GetSize() { return size_; }

STDMETHODIMP D_CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (start == nullptr || end == nullptr) return E_POINTER;
  // Both pointers are required even when only a start time was set.
  if (!(flags_ & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = start_;
  if (!(flags_ & AM_SAMPLE_STOPVALID)) {
    // One past the start, which the last time of all has not.
    *end = start_ < INT64_MAX ? start_ + 1 : start_;
    return VFW_S_NO_STOP_TIME;
  }
  *end = end_;
  return S_OK;
}

// Both validity bits are cleared first, so a null start invalidates the times, and an end without
// a start is ignored. Example: SetTime(&s, nullptr) makes GetTime return s, s+1 and
// VFW_S_NO_STOP_TIME.
STDMETHODIMP D_CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  flags_ &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
  if (start != nullptr) {
    start_ = *start;
    flags_ |= AM_SAMPLE_TIMEVALID;
    if (end != nullptr) {
      end_ = *end;
      flags_ |= AM_SAMPLE_STOPVALID;
    }
  }
  return S_OK;
}

// The splice-point flag stands for the sync point, so IsSyncPoint and SetSyncPoint share one bit.
STDMETHODIMP D_CMediaSample::IsSyncPoint() { return (flags_ & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }

STDMETHODIMP D_CMediaSample::SetSyncPoint(BOOL sync) {
  flags_ = sync ? (flags_ | AM_SAMPLE_SPLICEPOINT) : (flags_ & ~AM_SAMPLE_SPLICEPOINT);
  return S_OK;
}

STDMETHODIMP D_CMediaSample::IsPreroll() { return (flags_ & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }

STDMETHODIMP D_CMediaSample::SetPreroll(BOOL preroll) {
  flags_ = preroll ? (flags_ | AM_SAMPLE_PREROLL) : (flags_ & ~AM_SAMPLE_PREROLL);
  return S_OK;
}

STDMETHODIMP_(LONG) D_CMediaSample::GetActualDataLength() { return actual_; }

STDMETHODIMP D_CMediaSample::SetActualDataLength(LONG length) {
  // The length may run from 0 up to the full buffer size inclusive. A value outside that range
  // leaves the old length unchanged.
  if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
  actual_ = length;
  return S_OK;
}

// The caller gets a fresh copy and must free it with DeleteMediaTypeCopy. When no type is attached
// it gets S_FALSE and a null pointer.
STDMETHODIMP D_CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  if (type_ == nullptr) return S_FALSE;
  *type = CreateMediaTypeCopy(type_);
  return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP D_CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
  // The old type is dropped and TYPECHANGED cleared before anything else. A null type just clears
  // both, and an allocation failure leaves the sample with no type and no flag.
  DeleteMediaTypeCopy(type_);
  type_ = nullptr;
  flags_ &= ~AM_SAMPLE_TYPECHANGED;
  if (type == nullptr) return S_OK;
  type_ = CreateMediaTypeCopy(type);
  if (type_ == nullptr) return E_OUTOFMEMORY;
  flags_ |= AM_SAMPLE_TYPECHANGED;
  return S_OK;
}

STDMETHODIMP D_CMediaSample::IsDiscontinuity() { return (flags_ & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE; }

STDMETHODIMP D_CMediaSample::SetDiscontinuity(BOOL discontinuity) {
  flags_ = discontinuity ? (flags_ | AM_SAMPLE_DATADISCONTINUITY) : (flags_ & ~AM_SAMPLE_DATADISCONTINUITY);
  return S_OK;
}

STDMETHODIMP D_CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (start == nullptr || end == nullptr) return E_POINTER;
  if (!mediaTimeValid_) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart_;
  *end = mediaEnd_;
  return S_OK;
}

STDMETHODIMP D_CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
  // If either pointer is null, the media times are marked invalid; the old values stay stored but
  // unused.
  if (start == nullptr || end == nullptr) {
    mediaTimeValid_ = false;
    return S_OK;
  }
  mediaStart_ = *start;
  mediaEnd_ = *end;
  mediaTimeValid_ = true;
  return S_OK;
}

// Rebinds the sample to another buffer and treats the whole buffer as valid data. Flags, times and
// type are left untouched.
void D_CMediaSample::SetPointer(BYTE* buffer, LONG size) {
  buffer_ = buffer;
  size_ = size;
  actual_ = size;
}

// Runs each time GetBuffer hands the sample out, so flags, media time, length and type from the
// previous use do not leak. Clearing the flags also marks the old times as unset.
void D_CMediaSample::ResetProperties() {
  flags_ = 0;
  mediaTimeValid_ = false;
  actual_ = size_;
  DeleteMediaTypeCopy(type_);
  type_ = nullptr;
}

// ---- allocators ----

D_CBaseAllocator::D_CBaseAllocator()
    : count_(0), size_(0), alignment_(0), prefix_(0), changed_(false), refCount_(1), committed_(false),
      decommitPending_(false), free_(nullptr), allocated_(0), freeCount_(0),
      freeEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

D_CBaseAllocator::~D_CBaseAllocator() {
  // The event may be null if creation failed in the constructor; Create refuses an allocator for
  // which HasEvent reports false.
  if (freeEvent_ != nullptr) CloseHandle(freeEvent_);
}

STDMETHODIMP D_CBaseAllocator::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMemAllocator) {
    return GiveInterface(static_cast<IMemAllocator*>(this), out);
  }
  return NoInterface(out);
}

STDMETHODIMP_(ULONG) D_CBaseAllocator::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

// Every sample handed out holds one reference on the allocator, from GetBuffer, so the allocator
// cannot be deleted while any sample is out.
STDMETHODIMP_(ULONG) D_CBaseAllocator::Release() {
  LONG left = InterlockedDecrement(&refCount_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// Allowed only while decommitted and with every sample back on the free list. The counts and sizes
// are stored as asked and checked later by Alloc. `changed_` forces the next Alloc to rebuild the
// pool.
STDMETHODIMP D_CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (request == nullptr || actual == nullptr) return E_POINTER;
  D_CAutoLock lock(&lock_);
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  if (freeCount_ != allocated_) return VFW_E_BUFFERS_OUTSTANDING;
  LONG align = request->cbAlign;
  // The alignment must be a positive power of two. Example: 16 & 15 is 0, so 16 is accepted; 12 &
  // 11 is 8, so 12 is refused.
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  count_ = request->cBuffers;
  size_ = request->cbBuffer;
  alignment_ = align;
  prefix_ = request->cbPrefix;
  changed_ = true;
  actual->cBuffers = count_;
  actual->cbBuffer = size_;
  actual->cbAlign = alignment_;
  actual->cbPrefix = prefix_;
  return S_OK;
}

STDMETHODIMP D_CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (props == nullptr) return E_POINTER;
  D_CAutoLock lock(&lock_);
  props->cBuffers = count_;
  props->cbBuffer = size_;
  props->cbAlign = alignment_;
  props->cbPrefix = prefix_;
  return S_OK;
}

// Only validates. VFW_E_SIZENOTSET means a count, size or alignment is not positive. S_FALSE means
// the existing pool still matches the properties, and S_OK means a derived Alloc must build a new
// one.
HRESULT D_CBaseAllocator::Alloc() {
  if (count_ <= 0 || size_ <= 0 || alignment_ <= 0) return VFW_E_SIZENOTSET;
  if (allocated_ > 0 && !changed_) return S_FALSE;
  return S_OK;
}

STDMETHODIMP D_CBaseAllocator::Commit() {
  D_CAutoLock lock(&lock_);
  if (committed_) return S_OK;
  // After Decommit with samples still out, recommitting keeps the old pool rather than allocating
  // over buffers that are still in use.
  if (decommitPending_) {
    // Samples still out from before: keep them.
    decommitPending_ = false;
  } else {
    HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
  }
  committed_ = true;
  // The event tracks whether the free list is empty, so that GetBuffer waits only when no sample
  // is free.
  if (free_ != nullptr) SetEvent(freeEvent_);
  else ResetEvent(freeEvent_);
  return S_OK;
}

// Clears the committed flag and sets the event, so a GetBuffer blocked in its wait wakes and
// returns VFW_E_NOT_COMMITTED. The pool is freed now if every sample is back; otherwise FreeIfDone
// in ReleaseBuffer frees it when the last one returns.
STDMETHODIMP D_CBaseAllocator::Decommit() {
  D_CAutoLock lock(&lock_);
  if (!committed_) return S_OK;
  committed_ = false;
  SetEvent(freeEvent_);  // waiters see the decommit
  decommitPending_ = true;
  FreeIfDone();
  return S_OK;
}

// Pops a free sample under the lock, or waits for one with the lock released. Null start and end
// leave the sample untimed.
STDMETHODIMP D_CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                         DWORD flags) {
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  D_CMediaSample* taken = nullptr;
  for (;;) {
    lock_.Lock();
    if (!committed_) {
      lock_.Unlock();
      return VFW_E_NOT_COMMITTED;
    }
    if (free_ != nullptr) {
      taken = free_;
      free_ = taken->nextFree;
      taken->nextFree = nullptr;
      freeCount_--;
      if (free_ == nullptr) ResetEvent(freeEvent_);
      lock_.Unlock();
      break;
    }
    if (flags & AM_GBF_NOWAIT) {
      lock_.Unlock();
      return VFW_E_TIMEOUT;
    }
    // The event is reset while the lock is still held. A ReleaseBuffer or Decommit that runs after
    // the unlock sets it again, so the wait cannot miss the wake-up or spin on an old signal.
    ResetEvent(freeEvent_);
    lock_.Unlock();
    // After waking, the loop checks both the committed flag and the free list again, because
    // another waiter may have taken the sample first.
    WaitForSingleObject(freeEvent_, INFINITE);
  }
  AddRef();  // a sample out keeps its allocator
  // Properties are reset and times set before the first AddRef, so the count goes from 0 to 1 and
  // the caller owns the only reference.
  taken->ResetProperties();
  taken->SetTime(start, end);
  taken->AddRef();
  *sample = taken;
  return S_OK;
}

// Reached from the sample's Release at zero. It relinks the sample, signals waiters and frees the
// whole pool if a decommit was waiting for this last sample.
STDMETHODIMP D_CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  D_CMediaSample* s = static_cast<D_CMediaSample*>(sample);
  {
    D_CAutoLock lock(&lock_);
    s->nextFree = free_;
    free_ = s;
    freeCount_++;
    SetEvent(freeEvent_);
    FreeIfDone();
  }
  // Drops the reference GetBuffer took. It comes after the lock's scope ends because it may delete
  // the allocator, and the lock with it.
  Release();
  return S_OK;
}

// Counts a newly built sample as both allocated and free. It takes no lock: its callers build the
// pool under the lock or in the destructor.
void D_CBaseAllocator::AddFreeSample(D_CMediaSample* sample) {
  sample->nextFree = free_;
  free_ = sample;
  allocated_++;
  freeCount_++;
}

// Removes a sample from the pool altogether, lowering both counts, so that Free can delete it.
D_CMediaSample* D_CBaseAllocator::TakeFreeSample() {
  D_CMediaSample* s = free_;
  if (s != nullptr) {
    free_ = s->nextFree;
    s->nextFree = nullptr;
    freeCount_--;
    allocated_--;
  }
  return s;
}

// Adds the prefix to the buffer size and rounds the result up to the alignment. Example: 1000 + 10
// with alignment 16 gives 1024; with four buffers, 4096 plus 16 fits. It returns -1 for negative
// fields or a total above 0x7FFFFFFF.
LONGLONG D_CBaseAllocator::SlotSize() const {
  if (size_ < 0 || prefix_ < 0 || count_ < 0 || alignment_ <= 0) return -1;
  LONGLONG slot = static_cast<LONGLONG>(size_) + prefix_;
  slot = (slot + alignment_ - 1) & ~static_cast<LONGLONG>(alignment_ - 1);
  return slot * count_ + alignment_ > 0x7FFFFFFF ? -1 : slot;
}

// Each sample's data starts prefix_ bytes into its slot, so the prefix sits just before the buffer
// the sample exposes. On an allocation failure, everything built so far is freed, and `changed_`
// is cleared only when every sample was built.
HRESULT D_CBaseAllocator::MakeSamples(BYTE* first, LONGLONG slot) {
  for (LONG i = 0; i < count_; i++) {
    D_CMediaSample* s = new (std::nothrow) D_CMediaSample(this, first + slot * i + prefix_, size_);
    if (s == nullptr) {
      Free();
      return E_OUTOFMEMORY;
    }
    AddFreeSample(s);
  }
  changed_ = false;
  return S_OK;
}

// Calls the base Alloc by name for validation only. Its S_FALSE is passed back so the caller can
// keep the pool; otherwise the old pool is freed before the new slot size is worked out.
HRESULT D_CBaseAllocator::PrepareAlloc(LONGLONG* slot) {
  HRESULT hr = D_CBaseAllocator::Alloc();
  if (hr != S_OK) return hr;
  Free();
  *slot = SlotSize();
  return *slot < 0 ? E_OUTOFMEMORY : S_OK;
}

// Frees only when a decommit is waiting and every allocated sample is back. Clearing the flag
// makes a later Commit allocate afresh.
void D_CBaseAllocator::FreeIfDone() {
  if (!decommitPending_ || freeCount_ != allocated_) return;
  decommitPending_ = false;
  Free();
}

D_CMemAllocator* D_CMemAllocator::Create() {
  D_CMemAllocator* a = new (std::nothrow) D_CMemAllocator();
  // An allocator whose event could not be made is deleted at once, so callers never get one that
  // GetBuffer could not wait on.
  if (a != nullptr && !a->HasEvent()) {
    delete a;
    return nullptr;
  }
  return a;
}

D_CMemAllocator::~D_CMemAllocator() {
  D_CAutoLock lock(&lock_);
  Free();
}

HRESULT D_CMemAllocator::Alloc() {
  D_CAutoLock lock(&lock_);
  LONGLONG slot = 0;
  HRESULT hr = PrepareAlloc(&slot);
  // S_FALSE from PrepareAlloc means the current pool is reused, so it becomes S_OK with nothing
  // allocated.
  if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
  LONGLONG total = slot * count_ + alignment_ - 1;  // room to align the first slot
  block_ = static_cast<BYTE*>(MEM_ALLOC(static_cast<size_t>(total)));
  if (block_ == nullptr) return E_OUTOFMEMORY;
  // Rounds the block address up to the alignment. Example: with alignment 16, an address ending in
  // 0x1004 becomes one ending in 0x1010, within the alignment-1 bytes of slack.
  uintptr_t base = (reinterpret_cast<uintptr_t>(block_) + alignment_ - 1) & ~static_cast<uintptr_t>(alignment_ - 1);
  return MakeSamples(reinterpret_cast<BYTE*>(base), slot);
}

// Deletes each sample on the free list, then the block. The base destructor closes the event
// afterwards.
void D_CMemAllocator::Free() {
  while (D_CMediaSample* s = TakeFreeSample()) delete s;
  if (block_ != nullptr) MemFree(block_);
  block_ = nullptr;
}

// ---- pins ----

D_CBasePin::D_CBasePin(D_CBaseFilter* filter, D_CCritSec* lock, const wchar_t* name, PIN_DIRECTION direction)
    : filter_(filter), lock_(lock), direction_(direction), connected_(nullptr), segmentStart_(0),
      segmentStop_(0x7FFFFFFFFFFFFFFFLL), segmentRate_(1.0), flushing_(false) {
  // A name longer than MAX_PIN_NAME is cut short.
  CopyName(name_, MAX_PIN_NAME, name);
}

D_CBasePin::~D_CBasePin() {
  // Releases the peer reference taken in TakeConnection if the pin is still connected.
  if (connected_ != nullptr) connected_->Release();
}

STDMETHODIMP D_CBasePin::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPin) {
    return GiveInterface(static_cast<IPin*>(this), out);
  }
  return NoInterface(out);
}

// A pin has no count of its own. Its references keep the whole filter alive, and the pin is freed
// with the filter, never by its own Release.
STDMETHODIMP_(ULONG) D_CBasePin::AddRef() { return filter_->AddRef(); }
STDMETHODIMP_(ULONG) D_CBasePin::Release() { return filter_->Release(); }

bool D_CBasePin::IsStopped() const { return filter_->State() == State_Stopped; }

// The pin lock is held for the whole negotiation, calls into the receiver included. A fully
// specified type is tried alone; otherwise the pin's own types are tried first and then the
// receiver's, each filtered through `type`.
STDMETHODIMP D_CBasePin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
  if (receiver == nullptr) return E_POINTER;
  D_CAutoLock lock(lock_);
  if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (IsFullySpecified(type)) return AttemptConnection(receiver, type);
  IEnumMediaTypes* types = nullptr;
  HRESULT hr = VFW_E_NO_ACCEPTABLE_TYPES;
  // Our own types first, then the receiver's.
  for (int pass = 0; pass < 2; pass++) {
    types = nullptr;
    HRESULT got = pass == 0 ? EnumMediaTypes(&types) : receiver->EnumMediaTypes(&types);
    if (FAILED(got) || types == nullptr) continue;
    HRESULT tried = TryMediaTypes(receiver, type, types);
    types->Release();
    if (tried == S_OK) return S_OK;
    // A real failure from either pass is reported in preference to the generic
    // VFW_E_NO_ACCEPTABLE_TYPES.
    if (FAILED(tried) && tried != VFW_E_NO_ACCEPTABLE_TYPES) hr = tried;
  }
  return hr;
}

// Each candidate is freed right after its attempt, and the loop stops at the first S_OK. Otherwise
// it returns the last failure, which is VFW_E_NO_ACCEPTABLE_TYPES when nothing matched the partial
// type.
HRESULT D_CBasePin::TryMediaTypes(IPin* receiver, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types) {
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  AM_MEDIA_TYPE* candidate = nullptr;
  ULONG fetched = 0;
  while (types->Next(1, &candidate, &fetched) == S_OK && fetched == 1) {
    HRESULT hr = VFW_E_NO_ACCEPTABLE_TYPES;
    if (MatchesPartially(partial, candidate)) hr = AttemptConnection(receiver, candidate);
    DeleteMediaTypeCopy(candidate);
    candidate = nullptr;
    if (hr == S_OK) return S_OK;
    if (FAILED(hr)) last = hr;
  }
  return last;
}

// CheckMediaType must return exactly S_OK; any other success code becomes VFW_E_TYPE_NOT_ACCEPTED.
// On every failure BreakConnect runs, so that a derived CheckConnect's side effects are undone,
// such as the downstream interface the in-place output pin stores.
HRESULT D_CBasePin::CheckPeerAndType(IPin* peer, const AM_MEDIA_TYPE* type) {
  HRESULT hr = CheckConnect(peer);
  if (SUCCEEDED(hr)) {
    hr = CheckMediaType(type);
    if (hr == S_OK) return S_OK;
    if (SUCCEEDED(hr)) hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  BreakConnect();
  return hr;
}

// Records the peer, with its own reference, before ReceiveConnection is called, so a failure at
// any later step has a connection for DropConnection to undo.
HRESULT D_CBasePin::TakeConnection(IPin* peer, const AM_MEDIA_TYPE* type) {
  connected_ = peer;
  connected_->AddRef();
  return SetMediaType(type);
}

// Runs the derived BreakConnect before the peer is released. It needs `connected_` to be set,
// which TakeConnection guarantees on every path that reaches here.
void D_CBasePin::DropConnection() {
  BreakConnect();
  connected_->Release();
  connected_ = nullptr;
  type_.Reset();
}

// The order is check, record, ask the receiver, then complete. If CompleteConnect fails, the
// receiver is told to disconnect, and every failure after the check ends in DropConnection.
HRESULT D_CBasePin::AttemptConnection(IPin* receiver, const AM_MEDIA_TYPE* type) {
  HRESULT hr = CheckPeerAndType(receiver, type);
  if (FAILED(hr)) return hr;
  hr = TakeConnection(receiver, type);
  if (SUCCEEDED(hr)) {
    hr = receiver->ReceiveConnection(this, type);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(receiver);
      if (SUCCEEDED(hr)) return S_OK;
      receiver->Disconnect();
    }
  }
  DropConnection();
  return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// The passive side of a connection. The type must be given, and it goes through the same check,
// record and complete steps as Connect, minus the call back to the other pin.
STDMETHODIMP D_CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (connector == nullptr || type == nullptr) return E_POINTER;
  D_CAutoLock lock(lock_);
  if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckPeerAndType(connector, type);
  if (FAILED(hr)) return hr;
  hr = TakeConnection(connector, type);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  if (SUCCEEDED(hr)) return S_OK;
  DropConnection();
  return hr;
}

// Refused unless the filter is stopped; returns S_FALSE when there is nothing to disconnect.
STDMETHODIMP D_CBasePin::Disconnect() {
  D_CAutoLock lock(lock_);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (connected_ == nullptr) return S_FALSE;
  DropConnection();
  return S_OK;
}

STDMETHODIMP D_CBasePin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  D_CAutoLock lock(lock_);
  *pin = connected_;
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  connected_->AddRef();
  return S_OK;
}

// When the pin is not connected, the output is zeroed. Otherwise it receives a deep copy whose
// format block the caller must free.
STDMETHODIMP D_CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  D_CAutoLock lock(lock_);
  if (connected_ == nullptr) {
    memset(type, 0, sizeof(*type));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaTypeContents(type, &type_);
}

// pFilter is AddRef'd for the caller, who must release it, as FindPin does.
STDMETHODIMP D_CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = direction_;
  CopyName(info->achName, MAX_PIN_NAME, name_);
  return S_OK;
}

STDMETHODIMP D_CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = direction_;
  return S_OK;
}

// Returns the pin name in CoTaskMemAlloc memory, which the caller frees with CoTaskMemFree;
// FindPin matches against the same name.
STDMETHODIMP D_CBasePin::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  size_t bytes = (wcslen(name_) + 1) * sizeof(wchar_t);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*id == nullptr) return E_OUTOFMEMORY;
  memcpy(*id, name_, bytes);
  return S_OK;
}

STDMETHODIMP D_CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  // Collapses every non-S_OK answer, errors included, to S_FALSE.
  return CheckMediaType(type) == S_OK ? S_OK : S_FALSE;
}

// Asks GetMediaType for positions 0, 1 and so on until an answer is not S_OK or the capacity is
// reached. Example: the base pin offers nothing, so its enumerator is empty.
STDMETHODIMP D_CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types == nullptr) return E_POINTER;
  D_CMediaType list[D_CEnumMediaTypes::CAPACITY];
  const AM_MEDIA_TYPE* pointers[D_CEnumMediaTypes::CAPACITY];
  int count = 0;
  while (count < D_CEnumMediaTypes::CAPACITY && GetMediaType(count, &list[count]) == S_OK) {
    pointers[count] = &list[count];
    count++;
  }
  *types = D_CEnumMediaTypes::Create(pointers, count);
  return *types != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP D_CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP D_CBasePin::EndOfStream() { return S_OK; }

// Sets only the flag; CheckStreaming on input pins reads it to drop samples during a flush.
STDMETHODIMP D_CBasePin::BeginFlush() {
  flushing_ = true;
  return S_OK;
}

STDMETHODIMP D_CBasePin::EndFlush() {
  flushing_ = false;
  return S_OK;
}

// Stores the segment as given; no ordering or rate check is made.
STDMETHODIMP D_CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  segmentStart_ = start;
  segmentStop_ = stop;
  segmentRate_ = rate;
  return S_OK;
}

// The base pin offers no types: VFW_S_NO_MORE_ITEMS for any position of 0 or more.
HRESULT D_CBasePin::GetMediaType(int position, D_CMediaType*) {
  return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT D_CBasePin::SetMediaType(const AM_MEDIA_TYPE* type) { return type_.Set(*type); }

// Refuses a peer of the same direction. Example: connecting an output to an output gives
// VFW_E_INVALID_DIRECTION.
HRESULT D_CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION other;
  HRESULT hr = pin->QueryDirection(&other);
  if (FAILED(hr)) return hr;
  return other == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Default hooks succeed without doing anything; derived pins override them to set up or undo a
// connection and to start or stop streaming.
HRESULT D_CBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT D_CBasePin::BreakConnect() { return S_OK; }
HRESULT D_CBasePin::Active() { return S_OK; }
HRESULT D_CBasePin::Inactive() { return S_OK; }

// ---- input pin ----

D_CBaseInputPin::D_CBaseInputPin(D_CBaseFilter* filter, D_CCritSec* lock, const wchar_t* name)
    : D_CBasePin(filter, lock, name, PINDIR_INPUT), allocator_(nullptr), readOnly_(false) {
  // Zeroed so SampleProps reads cleanly before the first sample arrives.
  memset(&sampleProps_, 0, sizeof(sampleProps_));
}

D_CBaseInputPin::~D_CBaseInputPin() {
  if (allocator_ != nullptr) allocator_->Release();
}

STDMETHODIMP D_CBaseInputPin::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // Adds IMemInputPin; every other IID falls through to the base pin.
  if (iid == IID_IMemInputPin) {
    return GiveInterface(static_cast<IMemInputPin*>(this), out);
  }
  return D_CBasePin::QueryInterface(iid, out);
}

STDMETHODIMP_(ULONG) D_CBaseInputPin::AddRef() { return filter_->AddRef(); }
STDMETHODIMP_(ULONG) D_CBaseInputPin::Release() { return filter_->Release(); }

// Creates a default memory allocator on first request and keeps it. The caller gets its own
// reference on each call.
STDMETHODIMP D_CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (allocator == nullptr) return E_POINTER;
  D_CAutoLock lock(lock_);
  if (allocator_ == nullptr) {
    allocator_ = D_CMemAllocator::Create();
    if (allocator_ == nullptr) {
      *allocator = nullptr;
      return E_OUTOFMEMORY;
    }
  }
  allocator_->AddRef();
  *allocator = allocator_;
  return S_OK;
}

STDMETHODIMP D_CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (allocator == nullptr) return E_POINTER;
  D_CAutoLock lock(lock_);
  // The new allocator is AddRef'd before the old one is released, so passing the current allocator
  // again cannot free it in between.
  allocator->AddRef();
  if (allocator_ != nullptr) allocator_->Release();
  allocator_ = allocator;
  readOnly_ = readOnly != FALSE;
  return S_OK;
}

STDMETHODIMP D_CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// Returns S_FALSE during a flush so samples are dropped quietly. It fails when the pin is not
// connected or the filter is stopped; paused and running both stream.
HRESULT D_CBaseInputPin::CheckStreaming() {
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  if (flushing_) return S_FALSE;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  return S_OK;
}

// Fills sampleProps_ with this sample's properties for the filter to read. The member is
// overwritten by each sample, so it is valid only on the streaming thread until the next Receive.
STDMETHODIMP D_CBaseInputPin::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  AM_SAMPLE2_PROPERTIES& p = sampleProps_;
  memset(&p, 0, sizeof(p));
  p.cbData = sizeof(p);
  p.dwStreamId = AM_STREAM_MEDIA;
  // A sample that knows its properties (stream id included) tells them.
  IMediaSample2* full = nullptr;
  // IMediaSample2 hands over every property, the stream id included, in one call.
  if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&full))) && full != nullptr) {
    hr = full->GetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p));
    full->Release();
    if (SUCCEEDED(hr)) {
      AM_MEDIA_TYPE* carried = p.pMediaType;
      p.pMediaType = nullptr;  // not kept: the type is taken below
      // A carried type is acted on only when the sample flags it as a change; it is checked and
      // stored under the pin lock.
      if (carried != nullptr && (p.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) {
        D_CAutoLock lock(lock_);
        hr = CheckMediaType(carried) == S_OK ? SetMediaType(carried) : VFW_E_INVALIDMEDIATYPE;
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    }
    // If GetProperties failed, the properties are reset and rebuilt from the IMediaSample getters
    // below.
    memset(&p, 0, sizeof(p));
    p.cbData = sizeof(p);
    p.dwStreamId = AM_STREAM_MEDIA;
  }
  if (sample->IsSyncPoint() == S_OK) p.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
  if (sample->IsPreroll() == S_OK) p.dwSampleFlags |= AM_SAMPLE_PREROLL;
  if (sample->IsDiscontinuity() == S_OK) p.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
  // Timing is mapped onto the flags. S_OK sets both validity bits, and VFW_S_NO_STOP_TIME sets
  // only the start bit.
  HRESULT timed = sample->GetTime(&p.tStart, &p.tStop);
  if (timed == S_OK) p.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
  else if (timed == VFW_S_NO_STOP_TIME) p.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
  p.lActual = sample->GetActualDataLength();
  p.cbBuffer = sample->GetSize();
  sample->GetPointer(&p.pbBuffer);
  AM_MEDIA_TYPE* changed = nullptr;
  // Any attached type counts as a format change. It is checked and stored as the connection type
  // under the pin lock, and a refused type fails the sample with VFW_E_INVALIDMEDIATYPE.
  if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) {
    p.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    D_CAutoLock lock(lock_);
    hr = CheckMediaType(changed) == S_OK ? SetMediaType(changed) : VFW_E_INVALIDMEDIATYPE;
    DeleteMediaTypeCopy(changed);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Stops at the first non-S_OK answer, with *processed counting the samples accepted before it.
// Example: three samples with the second dropped during a flush give 1 and S_FALSE; a count of 0
// or less gives 0 and S_OK.
STDMETHODIMP D_CBaseInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
  if (samples == nullptr || processed == nullptr) return E_POINTER;
  HRESULT hr = S_OK;
  *processed = 0;
  while (*processed < count) {
    hr = Receive(samples[*processed]);
    if (hr != S_OK) break;
    (*processed)++;
  }
  return hr;
}

// S_OK tells upstream that Receive may block.
STDMETHODIMP D_CBaseInputPin::ReceiveCanBlock() { return S_OK; }

STDMETHODIMP D_CBaseInputPin::BeginFlush() {
  flushing_ = true;
  return S_OK;
}

STDMETHODIMP D_CBaseInputPin::EndFlush() {
  flushing_ = false;
  return S_OK;
}

// On disconnect the allocator is decommitted and released, so the next connection starts with
// whatever allocator is then negotiated.
HRESULT D_CBaseInputPin::BreakConnect() {
  if (allocator_ != nullptr) {
    allocator_->Decommit();
    allocator_->Release();
    allocator_ = nullptr;
  }
  return S_OK;
}

// On stop, the flush state is cleared and the allocator decommitted; the allocator is kept for the
// next run.
HRESULT D_CBaseInputPin::Inactive() {
  flushing_ = false;
  if (allocator_ != nullptr) allocator_->Decommit();
  return S_OK;
}

// ---- output pin ----

D_CBaseOutputPin::D_CBaseOutputPin(D_CBaseFilter* filter, D_CCritSec* lock, const wchar_t* name)
    : D_CBasePin(filter, lock, name, PINDIR_OUTPUT), allocator_(nullptr), input_(nullptr) {}

D_CBaseOutputPin::~D_CBaseOutputPin() {
  if (allocator_ != nullptr) allocator_->Release();
  if (input_ != nullptr) input_->Release();
}

// Gets the downstream IMemInputPin unless CheckConnect already stored it, then negotiates the
// allocator. A failure in either step fails the connection, which AttemptConnection then undoes.
HRESULT D_CBaseOutputPin::CompleteConnect(IPin* receiver) {
  if (input_ == nullptr) {
    HRESULT hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input_));
    if (FAILED(hr)) return VFW_E_NO_TRANSPORT;
  }
  return DecideAllocator(input_, &allocator_);
}

// The requirements call's result is ignored, and zeroed properties stand when it is not
// implemented. Alignment 0 becomes 1 because SetProperties refuses 0. The input's allocator is
// tried first, then a new memory allocator, and a total failure leaves *allocator null.
HRESULT D_CBaseOutputPin::DecideAllocator(IMemInputPin* input, IMemAllocator** allocator) {
  ALLOCATOR_PROPERTIES props;
  memset(&props, 0, sizeof(props));
  input->GetAllocatorRequirements(&props);
  if (props.cbAlign == 0) props.cbAlign = 1;
  *allocator = nullptr;
  HRESULT hr = input->GetAllocator(allocator);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*allocator, &props);
    if (SUCCEEDED(hr)) hr = input->NotifyAllocator(*allocator, FALSE);
    if (SUCCEEDED(hr)) return S_OK;
  }
  // Releases the input's allocator, which could not be sized or was refused, before it is
  // replaced.
  if (*allocator != nullptr) (*allocator)->Release();
  *allocator = D_CMemAllocator::Create();
  if (*allocator == nullptr) return E_OUTOFMEMORY;
  hr = DecideBufferSize(*allocator, &props);
  if (SUCCEEDED(hr)) hr = input->NotifyAllocator(*allocator, FALSE);
  if (SUCCEEDED(hr)) return S_OK;
  (*allocator)->Release();
  *allocator = nullptr;
  return hr;
}

// Releases both the allocator and the stored IMemInputPin. It also runs after a failed check,
// which clears whatever CheckConnect stored.
HRESULT D_CBaseOutputPin::BreakConnect() {
  if (allocator_ != nullptr) {
    allocator_->Decommit();
    allocator_->Release();
    allocator_ = nullptr;
  }
  if (input_ != nullptr) {
    input_->Release();
    input_ = nullptr;
  }
  return S_OK;
}

// Commits the allocator when the filter pauses. An unconnected pin is fine, but a connected one
// with no allocator fails the pause.
HRESULT D_CBaseOutputPin::Active() {
  if (connected_ == nullptr) return S_OK;
  return allocator_ != nullptr ? allocator_->Commit() : VFW_E_NO_ALLOCATOR;
}

HRESULT D_CBaseOutputPin::Inactive() {
  if (allocator_ != nullptr) allocator_->Decommit();
  return S_OK;
}

// An output pin receives no stream notifications, so these three calls are refused.
STDMETHODIMP D_CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP D_CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP D_CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

// May block until a buffer is free, unless AM_GBF_NOWAIT is passed in `flags`.
HRESULT D_CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                            DWORD flags) {
  if (allocator_ == nullptr) return VFW_E_NO_ALLOCATOR;
  return allocator_->GetBuffer(sample, start, end, flags);
}

// Runs downstream's Receive synchronously on the calling thread; the caller keeps its own
// reference on the sample.
HRESULT D_CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (input_ == nullptr) return VFW_E_NOT_CONNECTED;
  return input_->Receive(sample);
}

// Each Deliver call forwards to the connected peer and fails when the pin is not connected.
HRESULT D_CBaseOutputPin::DeliverEndOfStream() {
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  return connected_->EndOfStream();
}

HRESULT D_CBaseOutputPin::DeliverBeginFlush() {
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  return connected_->BeginFlush();
}

HRESULT D_CBaseOutputPin::DeliverEndFlush() {
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  return connected_->EndFlush();
}

HRESULT D_CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  return connected_->NewSegment(start, stop, rate);
}

// ---- filter ----

D_CBaseFilter::D_CBaseFilter(const wchar_t* name, IUnknown*, D_CCritSec* lock, REFCLSID clsid)
    : lock_(lock), state_(State_Stopped), start_(0), clock_(nullptr), graph_(nullptr), sink_(nullptr), clsid_(clsid),
      refCount_(1) {
  // A name longer than MAX_FILTER_NAME is cut short.
  CopyName(name_, MAX_FILTER_NAME, name);
}

D_CBaseFilter::~D_CBaseFilter() {
  // Only the clock is released; neither the graph nor the event sink holds a reference here.
  if (clock_ != nullptr) clock_->Release();
}

STDMETHODIMP D_CBaseFilter::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter) {
    return GiveInterface(static_cast<IBaseFilter*>(this), out);
  }
  return NoInterface(out);
}

STDMETHODIMP_(ULONG) D_CBaseFilter::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

STDMETHODIMP_(ULONG) D_CBaseFilter::Release() {
  LONG left = InterlockedDecrement(&refCount_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP D_CBaseFilter::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

// Deactivates each connected pin and reports the first failure, but still tries the rest and
// always ends stopped. Stopping an already stopped filter does nothing.
STDMETHODIMP D_CBaseFilter::Stop() {
  D_CAutoLock lock(lock_);
  HRESULT result = S_OK;
  if (state_ != State_Stopped) {
    for (int i = 0; i < GetPinCount(); i++) {
      D_CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        HRESULT hr = pin->Inactive();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
  }
  state_ = State_Stopped;
  return result;
}

// From stopped, connected pins are activated in order; the first failure is returned with the
// state unchanged, and the pins activated before it stay active. From running, only the state
// changes.
STDMETHODIMP D_CBaseFilter::Pause() {
  D_CAutoLock lock(lock_);
  if (state_ == State_Stopped) {
    for (int i = 0; i < GetPinCount(); i++) {
      D_CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  state_ = State_Paused;
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::Run(REFERENCE_TIME start) {
  D_CAutoLock lock(lock_);
  start_ = start;
  if (state_ == State_Stopped) {
    // Pause takes the filter lock again while Run holds it, so the lock must allow re-entry by the
    // same thread.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  state_ = State_Running;
  return S_OK;
}

// State changes finish at once, so the timeout is ignored.
STDMETHODIMP D_CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  *state = state_;
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  D_CAutoLock lock(lock_);
  // The new clock is AddRef'd before the old one is released; a null clock clears the source.
  if (clock != nullptr) clock->AddRef();
  if (clock_ != nullptr) clock_->Release();
  clock_ = clock;
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  D_CAutoLock lock(lock_);
  *clock = clock_;
  if (clock_ != nullptr) clock_->AddRef();
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::EnumPins(IEnumPins** pins) {
  if (pins == nullptr) return E_POINTER;
  *pins = new (std::nothrow) PinEnumerator(this, 0);
  return *pins != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Matches the pin name exactly, case included, the same string QueryId returns. The filter
// reference QueryPinInfo adds is released at once.
STDMETHODIMP D_CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (id == nullptr || pin == nullptr) return E_POINTER;
  for (int i = 0; i < GetPinCount(); i++) {
    D_CBasePin* p = GetPin(i);
    PIN_INFO info;
    if (p == nullptr || FAILED(p->QueryPinInfo(&info))) continue;
    if (info.pFilter != nullptr) info.pFilter->Release();
    if (wcscmp(info.achName, id) == 0) {
      p->AddRef();
      *pin = p;
      return S_OK;
    }
  }
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP D_CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  CopyName(info->achName, MAX_FILTER_NAME, name_);
  // pGraph is AddRef'd for the caller.
  info->pGraph = graph_;
  if (graph_ != nullptr) graph_->AddRef();
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  D_CAutoLock lock(lock_);
  // The graph pointer is kept without a reference. A null name keeps the current one, and leaving
  // the graph clears it.
  graph_ = graph;
  sink_ = nullptr;
  if (graph != nullptr) {
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink != nullptr) {
      sink_ = sink;
      sink->Release();  // the graph outlives its filters' membership
    }
    if (name != nullptr) CopyName(name_, MAX_FILTER_NAME, name);
  } else {
    name_[0] = L'\0';
  }
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

// Returns E_NOTIMPL when the filter is in no graph or the graph gave no event sink.
HRESULT D_CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = sink_;
  if (sink == nullptr) return E_NOTIMPL;
  return sink->Notify(code, param1, param2);
}

// ---- in-place transform ----

D_CTransInPlaceInputPin::D_CTransInPlaceInputPin(D_CTransInPlaceFilter* filter, D_CCritSec* lock, const wchar_t* name)
    : D_CBaseInputPin(filter, lock, name), transform_(filter) {}

// The input pin accepts exactly what the filter's CheckInputType accepts.
HRESULT D_CTransInPlaceInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) { return transform_->CheckInputType(type); }

HRESULT D_CTransInPlaceInputPin::GetMediaType(int position, D_CMediaType* type) {
  return D_CBaseInputPin::GetMediaType(position, type);
}

HRESULT D_CTransInPlaceInputPin::SetMediaType(const AM_MEDIA_TYPE* type) { return D_CBaseInputPin::SetMediaType(type); }

// The base Receive runs first to check the stream state and record the properties. Only S_OK
// reaches the filter, so a sample arriving during a flush is dropped.
STDMETHODIMP D_CTransInPlaceInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = D_CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return transform_->Receive(sample);
}

// Checks the stream state like Receive, then passes end of stream downstream when the output pin
// is connected.
STDMETHODIMP D_CTransInPlaceInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  D_CTransInPlaceOutputPin* out = transform_->OutputPin();
  return out != nullptr && out->IsConnected() ? out->DeliverEndOfStream() : S_OK;
}

// Marks this pin as flushing before passing the flush downstream.
STDMETHODIMP D_CTransInPlaceInputPin::BeginFlush() {
  D_CBaseInputPin::BeginFlush();
  D_CTransInPlaceOutputPin* out = transform_->OutputPin();
  return out != nullptr && out->IsConnected() ? out->DeliverBeginFlush() : S_OK;
}

STDMETHODIMP D_CTransInPlaceInputPin::EndFlush() {
  D_CBaseInputPin::EndFlush();
  D_CTransInPlaceOutputPin* out = transform_->OutputPin();
  return out != nullptr && out->IsConnected() ? out->DeliverEndFlush() : S_OK;
}

STDMETHODIMP D_CTransInPlaceInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  D_CBaseInputPin::NewSegment(start, stop, rate);
  D_CTransInPlaceOutputPin* out = transform_->OutputPin();
  return out != nullptr && out->IsConnected() ? out->DeliverNewSegment(start, stop, rate) : S_OK;
}

// Once the output pin holds a downstream IMemInputPin, upstream is given downstream's allocator,
// so one allocator can serve both ends and Receive can skip the copy.
STDMETHODIMP D_CTransInPlaceInputPin::GetAllocator(IMemAllocator** allocator) {
  if (allocator == nullptr) return E_POINTER;
  D_CTransInPlaceOutputPin* out = transform_->OutputPin();
  if (out != nullptr && out->PeekInputPin() != nullptr) return out->PeekInputPin()->GetAllocator(allocator);
  return D_CBaseInputPin::GetAllocator(allocator);
}

STDMETHODIMP D_CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  return D_CBaseInputPin::NotifyAllocator(allocator, readOnly);
}

D_CTransInPlaceOutputPin::D_CTransInPlaceOutputPin(D_CTransInPlaceFilter* filter, D_CCritSec* lock, const wchar_t* name)
    : D_CBaseOutputPin(filter, lock, name), transform_(filter) {}

HRESULT D_CTransInPlaceOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
  D_CTransInPlaceInputPin* in = transform_->InputPin();
  if (in == nullptr || !in->IsConnected()) return VFW_E_NOT_CONNECTED;
  // An input connected with a partial type (no format) has nothing to pass
  // on: renderers read the format block of what they are offered.
  if (type->formattype == GUID_NULL) return VFW_E_TYPE_NOT_ACCEPTED;
  return SameMediaType(type, &in->CurrentMediaType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Offers exactly one type, the input's current type. Example: position 0 gives it; position 1
// gives VFW_S_NO_MORE_ITEMS.
HRESULT D_CTransInPlaceOutputPin::GetMediaType(int position, D_CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  D_CTransInPlaceInputPin* in = transform_->InputPin();
  if (in == nullptr || !in->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return type->Set(in->CurrentMediaType());
}

// The output can connect only after the input. It stores downstream's IMemInputPin in input_,
// which CompleteConnect then reuses and BreakConnect releases on failure.
HRESULT D_CTransInPlaceOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = D_CBaseOutputPin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  D_CTransInPlaceInputPin* in = transform_->InputPin();
  if (in == nullptr || !in->IsConnected()) return VFW_E_NOT_CONNECTED;
  return pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input_)) == S_OK ? S_OK : VFW_E_NO_TRANSPORT;
}

HRESULT D_CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* input, IMemAllocator** allocator) {
  // Upstream's allocator straight through, so samples pass without a copy.
  D_CTransInPlaceInputPin* in = transform_->InputPin();
  IMemAllocator* shared = in != nullptr ? in->PeekAllocator() : nullptr;
  // Upstream's read-only flag is passed on. If downstream refuses, the base negotiation runs, and
  // Receive then copies each sample.
  if (shared != nullptr && SUCCEEDED(input->NotifyAllocator(shared, in->IsReadOnly() ? TRUE : FALSE))) {
    shared->AddRef();
    *allocator = shared;
    return S_OK;
  }
  return D_CBaseOutputPin::DecideAllocator(input, allocator);
}

// Takes the larger of the requested and the upstream count and size, with floors of 1 buffer,
// 65536 bytes and alignment 1. Example: a request of 0 buffers and 0 bytes with upstream at 4 ×
// 8192 gives 4 × 8192. E_FAIL means the allocator granted a smaller buffer.
HRESULT D_CTransInPlaceOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES want = *request;
  D_CTransInPlaceInputPin* in = transform_->InputPin();
  if (in != nullptr && in->PeekAllocator() != nullptr) {
    ALLOCATOR_PROPERTIES upstream;
    if (SUCCEEDED(in->PeekAllocator()->GetProperties(&upstream))) {
      if (want.cBuffers < upstream.cBuffers) want.cBuffers = upstream.cBuffers;
      if (want.cbBuffer < upstream.cbBuffer) want.cbBuffer = upstream.cbBuffer;
    }
  }
  if (want.cBuffers < 1) want.cBuffers = 1;
  if (want.cbBuffer < 1) want.cbBuffer = 65536;
  if (want.cbAlign < 1) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < want.cbBuffer ? E_FAIL : S_OK;
}

// The filter's own filterLock_ serves as the filter lock. Pins are not made here but given later
// through SetPins.
D_CTransInPlaceFilter::D_CTransInPlaceFilter(const wchar_t* name, IUnknown* outer, REFCLSID clsid, bool modifiesData)
    : D_CBaseFilter(name, outer, &filterLock_, clsid), input_(nullptr), output_(nullptr), modifiesData_(modifiesData) {}

// The filter owns both pins, whose references are the filter's own, so they are deleted with it.
D_CTransInPlaceFilter::~D_CTransInPlaceFilter() {
  delete input_;
  delete output_;
}

// Takes ownership of both pins. This must come before streaming, because Receive reads input_
// without a null check.
void D_CTransInPlaceFilter::SetPins(D_CTransInPlaceInputPin* input, D_CTransInPlaceOutputPin* output) {
  input_ = input;
  output_ = output;
}

// Always reports two pins. If SetPins has not run, GetPin returns null, and the enumerator and
// FindPin skip null pins.
int D_CTransInPlaceFilter::GetPinCount() { return 2; }

D_CBasePin* D_CTransInPlaceFilter::GetPin(int index) {
  if (index == 0) return input_;
  if (index == 1) return output_;
  return nullptr;
}

// Takes an output buffer, which may block, then copies the data, times, sync, preroll and
// discontinuity flags and the media type; media times are not copied. It returns null if no buffer
// comes or the data does not fit, and the caller owns the reference on the copy.
IMediaSample* D_CTransInPlaceFilter::CopySample(IMediaSample* source) {
  IMediaSample* copy = nullptr;
  REFERENCE_TIME start = 0, end = 0;
  HRESULT timed = source->GetTime(&start, &end);
  if (FAILED(output_->GetDeliveryBuffer(&copy, nullptr, nullptr, 0)) || copy == nullptr) return nullptr;
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  LONG length = source->GetActualDataLength();
  if (FAILED(source->GetPointer(&from)) || FAILED(copy->GetPointer(&to)) || length > copy->GetSize() ||
      FAILED(copy->SetActualDataLength(length))) {
    copy->Release();
    return nullptr;
  }
  // The length is non-negative here, because SetActualDataLength above refused any negative value.
  memcpy(to, from, static_cast<size_t>(length));
  if (timed == S_OK) copy->SetTime(&start, &end);
  else if (timed == VFW_S_NO_STOP_TIME) copy->SetTime(&start, nullptr);
  copy->SetSyncPoint(source->IsSyncPoint() == S_OK);
  copy->SetPreroll(source->IsPreroll() == S_OK);
  copy->SetDiscontinuity(source->IsDiscontinuity() == S_OK);
  AM_MEDIA_TYPE* type = nullptr;
  if (source->GetMediaType(&type) == S_OK && type != nullptr) {
    copy->SetMediaType(type);
    DeleteMediaTypeCopy(type);
  }
  return copy;
}

// receiveLock_ serialises samples. A sample from a stream other than the media stream passes
// through untouched. When the two allocators differ, the data is transformed in a copy made from
// the output's allocator, so downstream gets a buffer from the allocator it agreed to.
HRESULT D_CTransInPlaceFilter::Receive(IMediaSample* sample) {
  D_CAutoLock streaming(&receiveLock_);
  bool outputConnected = output_ != nullptr && output_->IsConnected();
  if (input_->SampleProps().dwStreamId != AM_STREAM_MEDIA) {
    return outputConnected ? output_->Deliver(sample) : S_OK;
  }
  IMediaSample* work = sample;
  IMediaSample* copy = nullptr;
  if (outputConnected && output_->PeekAllocator() != input_->PeekAllocator()) {
    copy = CopySample(sample);
    if (copy == nullptr) return E_UNEXPECTED;
    work = copy;
  }
  // S_OK delivers the sample; any other success code, such as S_FALSE, drops it and reports S_OK
  // upstream; a failure is returned upstream.
  HRESULT hr = Transform(work);
  if (hr == S_OK) {
    hr = outputConnected ? output_->Deliver(work) : S_OK;
  } else if (SUCCEEDED(hr)) {
    hr = S_OK;  // dropped
  }
  // The reference on the copy is dropped after delivery; downstream keeps the copy only through
  // its own reference.
  if (copy != nullptr) copy->Release();
  return hr;
}

}  // namespace RiDov
