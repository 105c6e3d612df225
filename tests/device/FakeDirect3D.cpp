/*
 * Replaces the entries of a Direct3D call table with hooks that record each call as text, answer
 * from fields a test sets on the fake, and return addresses inside a small static byte array in
 * place of real objects. The constructor copies the real table, sets `current`, overwrites the
 * entries and installs the table. The hooks capture nothing and reach their settings only through
 * `current`, so one fake must be alive at a time and must outlive every call into the table. The
 * destructor removes the table and clears the shared device globals. `Count` and `Joined` then
 * read the recorded call list.
 */
#include "FakeDirect3D.h"

#include <ddraw.h>
#include <stdio.h>

#include <mutex>
#include <vector>

namespace test_support {

// Set by the constructor and cleared by the destructor; a second fake made while one is alive
// takes this pointer over.
FakeDirect3D* FakeDirect3D::current = nullptr;

namespace {

// Dereferences `current` without a check, so a `FakeDirect3D` must exist whenever any hook runs.
FakeDirect3D& F() { return *FakeDirect3D::current; }

// The pointers handed out are only distinct addresses, and nothing in this file reads through
// them. Bytes 1 to 6 are fixed objects whose identity tests can compare; bytes 8 to 63 are handed
// out in turn.
char Objects[64];
int NextObject = 8;
template <typename T>
T* Dummy() {
  // Wraps back to 8 after 56 handouts, so the 57th `Dummy` call returns `&Objects[8]` again.
  if (NextObject >= static_cast<int>(sizeof(Objects))) NextObject = 8;
  return reinterpret_cast<T*>(&Objects[NextObject++]);
}
template <typename T>
T* Fixed(int index) {
  return reinterpret_cast<T*>(&Objects[index]);
}

// 262144 bytes: 256 rows of 256 four-byte pixels, matching the 1024-byte pitch `LockSurfaceRect`
// reports.
std::vector<unsigned char> Pixels(256 * 256 * 4);

std::string Rect(const RECT* r) {
  // Formats as "left,top,right,bottom", for example "0,0,640,480", so present and scissor entries
  // show null and real rectangles apart.
  if (!r) return "null";
  char text[64];
  snprintf(text, sizeof(text), "%ld,%ld,%ld,%ld", r->left, r->top, r->right, r->bottom);
  return text;
}

// The early IDirect3D9 worker logs beside the main thread.
std::mutex CallsMutex;
// Every hook logs through here, so the worker's entries and the main thread's entries cannot
// interleave inside the vector.
void Log(const std::string& text) {
  std::lock_guard<std::mutex> hold(CallsMutex);
  F().calls.push_back(text);
}

// Handed out by `GetD3D9Entry` as the create entry; the fixed object 1 it returns is what
// `ReleaseComObject` counts as a Direct3D release.
IDirect3D9* WINAPI FakeCreate9(UINT sdk) {
  Log("Direct3DCreate9(" + std::to_string(sdk) + ")");
  return Fixed<IDirect3D9>(1);
}

bool Refused(int format) { return F().refusedFormats.count(format) != 0; }

}  // namespace

// Clears the shared device globals and mode list, so each fake starts and ends with no state left
// by a previous test.
void ResetDeviceLayer() {
  DeviceLayer = {};
  Screen = {};
  DeviceFormats = {};
  DeviceCaps = {};
  FreeDisplayModeList();
  SetSoftwareScreenView(nullptr);
}

FakeDirect3D::FakeDirect3D() {
  current = this;
  ResetDeviceLayer();
  // Starts from the real table, so any entry not assigned below keeps the real function.
  table = *GetRealDirect3DCallTable();
  Direct3DCallTable& t = table;
  t.LoadD3D9Library = [](const char* name) -> HMODULE {
    Log(std::string("LoadLibrary(") + name + ")");
    // With `d3d9Missing` set, the load fails by returning null, as a missing library would.
    return F().d3d9Missing ? nullptr : Fixed<HINSTANCE__>(2);
  };
  t.GetD3D9Entry = [](HMODULE, const char* name) -> FARPROC {
    // The requested name is ignored; only `createEntryMissing` decides between null and the fake
    // create function.
    if (F().createEntryMissing) return nullptr;
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(FakeCreate9));
  };
  t.FreeD3D9Library = [](HMODULE) -> BOOL {
    Log("FreeLibrary");
    return TRUE;
  };
  t.CreateDirectDraw7 = [](IDirectDraw7** object) -> HRESULT {
    Log("CreateDirectDraw7");
    // Counts down, so a value of 2 makes the first two calls fail with a null object and the third
    // succeed.
    if (F().directDrawFailures > 0) {
      F().directDrawFailures--;
      *object = nullptr;
      return E_FAIL;
    }
    *object = Fixed<IDirectDraw7>(3);
    return S_OK;
  };
  t.InitializeDirectDraw = [](IDirectDraw7*) -> HRESULT {
    // Same countdown as `directDrawFailures`, but for initialisation, which fails with
    // `DDERR_GENERIC`.
    if (F().directDrawInitFailures > 0) {
      F().directDrawInitFailures--;
      return DDERR_GENERIC;
    }
    return DD_OK;
  };
  t.SetDirectDrawCooperativeLevel = [](IDirectDraw7*, HWND window, DWORD flags) -> HRESULT {
    // Stores each window and flag pair in call order, so tests can check what was requested.
    F().directDrawLevels.emplace_back(window, flags);
    return DD_OK;
  };
  t.WaitForVerticalBlank = [](IDirectDraw7*, DWORD) -> HRESULT {
    FakeDirect3D& f = F();
    Log("WaitForVerticalBlank@" + std::to_string(f.clock));
    if (f.waitBlankFails) return DDERR_GENERIC;
    // A failing or instant wait leaves the simulated clock where it is.
    if (f.waitBlankReturnsAtOnce) return DD_OK;
    // Static, so the interval cycle continues from where any earlier fake in the process left it.
    static size_t index = 0;
    while (f.nextBlank <= f.clock) f.nextBlank += f.blankIntervals[index++ % f.blankIntervals.size()];
    f.clock = f.nextBlank;
    return DD_OK;
  };
  t.ChangeDisplaySettings = [](DEVMODEA* mode, DWORD flags) -> LONG {
    // A null mode is how the display is restored to its default, so it is logged but not stored as
    // a mode change.
    if (!mode) {
      Log("RestoreDisplay");
      return DISP_CHANGE_SUCCESSFUL;
    }
    F().modeChanges.push_back(*mode);
    Log("ChangeDisplaySettings(" + std::to_string(mode->dmPelsWidth) + "x" + std::to_string(mode->dmPelsHeight) + "x" +
        std::to_string(mode->dmBitsPerPel) + "@" + std::to_string(mode->dmDisplayFrequency) + "," +
        std::to_string(flags) + ")");
    // With no `acceptMode` callback every mode is accepted; otherwise a refusal returns
    // `DISP_CHANGE_BADMODE`.
    const bool ok = !F().acceptMode || F().acceptMode(mode, flags);
    return ok ? DISP_CHANGE_SUCCESSFUL : DISP_CHANGE_BADMODE;
  };
  t.EnumDisplaySettings = [](DWORD index, DEVMODEA* mode) -> BOOL {
    // Any index past the list ends enumeration by returning `FALSE`.
    if (index >= F().displayModes.size()) return FALSE;
    *mode = F().displayModes[index];
    return TRUE;
  };
  // The clock is in microseconds and moves only through these hooks.
  t.GetMicroseconds = []() -> int64_t { return F().clock; };
  t.SleepMilliseconds = [](DWORD ms) {
    Log("Sleep(" + std::to_string(ms) + ")");
    // No real wait happens: `Sleep(5)` just adds 5000 to the clock.
    F().clock += static_cast<int64_t>(ms) * 1000;
  };

  t.GetAdapterIdentifierOfDirect3D = [](UINT, DWORD, D3DADAPTER_IDENTIFIER9* id) -> HRESULT {
    *id = {};
    snprintf(id->Driver, sizeof(id->Driver), "fake.dll");
    snprintf(id->Description, sizeof(id->Description), "Fake adapter");
    return D3D_OK;
  };
  t.CheckDeviceFormatOfDirect3D = [](UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT format) -> HRESULT {
    // Only the last format argument is checked against `refusedFormats`.
    return Refused(format) ? D3DERR_NOTAVAILABLE : D3D_OK;
  };
  t.CheckDepthStencilMatchOfDirect3D = [](UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT depth) -> HRESULT {
    // The depth format alone decides the match; adapter and render-target formats are ignored.
    return Refused(depth) ? D3DERR_NOTAVAILABLE : D3D_OK;
  };
  // Shared by both caps entries; the shader versions come from the fake's settings and the limits
  // are fixed.
  auto caps = [](D3DCAPS9* caps) -> HRESULT {
    *caps = {};
    caps->VertexShaderVersion = F().vertexShaderVersion;
    caps->PixelShaderVersion = F().pixelShaderVersion;
    caps->NumSimultaneousRTs = 4;
    caps->MaxTextureWidth = 4096;
    caps->MaxTextureHeight = 2048;
    caps->MaxPrimitiveCount = 65535;
    caps->MaxVertexIndex = 0xFFFFFF;
    return D3D_OK;
  };
  t.GetDeviceCapsOfDirect3D = [](UINT, D3DDEVTYPE, D3DCAPS9* c) -> HRESULT {
    // Goes through `table` rather than calling `caps` directly, so a test that replaces
    // `GetDeviceCapsOfDevice` changes the Direct3D-level query as well.
    return F().table.GetDeviceCapsOfDevice(c);
  };
  t.GetDeviceCapsOfDevice = caps;
  t.GetAdapterDisplayModeOfDirect3D = [](UINT, D3DDISPLAYMODE* mode) -> HRESULT {
    *mode = {};
    mode->Width = 1024;
    mode->Height = 768;
    mode->Format = F().displayFormat;
    return D3D_OK;
  };
  t.GetAdapterModeCountOfDirect3D = [](UINT, D3DFORMAT format) -> UINT {
    // Only R5G6B5 has a configurable mode count; every other format reports one mode.
    return format == D3DFMT_R5G6B5 ? F().r5g6b5Modes : 1;
  };
  t.CheckDeviceMultiSampleTypeOfDirect3D = [](UINT, D3DDEVTYPE, D3DFORMAT format, BOOL, D3DMULTISAMPLE_TYPE samples,
                                              DWORD* quality) -> HRESULT {
    Log("CheckDeviceMultiSampleType(" + std::to_string(format) + "," + std::to_string(samples) + ")");
    // Any sample count above `maxMultiSamples` is unavailable.
    if (samples > F().maxMultiSamples) return D3DERR_NOTAVAILABLE;
    // Quality comes from slot 1 of `multiSampleLevels` for `D3DFMT_D16` and slot 0 for every other
    // format.
    if (quality) *quality = F().multiSampleLevels[format == D3DFMT_D16 ? 1 : 0];
    return D3D_OK;
  };
  t.CreateDeviceOfDirect3D = [](UINT, D3DDEVTYPE, HWND, DWORD flags, D3DPRESENT_PARAMETERS* params,
                                IDirect3DDevice9** device) -> HRESULT {
    FakeDirect3D& f = F();
    f.deviceParams.push_back(*params);
    f.deviceFlags.push_back(flags);
    Log(flags & D3DCREATE_HARDWARE_VERTEXPROCESSING ? "CreateDevice(hw)" : "CreateDevice(sw)");
    HRESULT result = D3D_OK;
    // Results are consumed one per call. For example, {`D3DERR_DEVICELOST`} makes the first
    // creation fail with a null device and the next succeed; an empty queue always succeeds.
    if (!f.createDeviceResults.empty()) {
      result = f.createDeviceResults.front();
      f.createDeviceResults.pop_front();
    }
    *device = result == D3D_OK ? Fixed<IDirect3DDevice9>(4) : nullptr;
    return result;
  };
  // Returns whatever `cooperativeLevel` the test set, letting tests simulate a lost or reset
  // device.
  t.TestDeviceCooperativeLevelRaw = []() -> HRESULT { return F().cooperativeLevel; };
  t.GetDeviceSwapChain = [](UINT, IDirect3DSwapChain9** chain) -> HRESULT {
    *chain = Fixed<IDirect3DSwapChain9>(5);
    return D3D_OK;
  };
  t.PresentDevice = [](const RECT*, const RECT*, HWND, const RGNDATA*) -> HRESULT {
    Log("PresentDevice");
    return D3D_OK;
  };
  t.GetDeviceBackBuffer = [](UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9** s) -> HRESULT {
    *s = Fixed<IDirect3DSurface9>(6);
    return D3D_OK;
  };
  t.SetDeviceDialogBoxModeRaw = [](BOOL on) -> HRESULT {
    Log(on ? "SetDialogBoxMode(1)" : "SetDialogBoxMode(0)");
    return D3D_OK;
  };
  t.CreateDeviceTexture = [](UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9** tex, HANDLE*) -> HRESULT {
    // Records which thread made the last texture, so tests can check where textures are created.
    F().textureThread = GetCurrentThreadId();
    *tex = Dummy<IDirect3DTexture9>();
    // An unset `textureResult` means success; the texture pointer is stored even when the callback
    // reports failure.
    return F().textureResult ? F().textureResult() : D3D_OK;
  };
  t.CreateDeviceVertexBuffer = [](UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9** b, HANDLE*) -> HRESULT {
    Log("CreateVertexBuffer");
    *b = Dummy<IDirect3DVertexBuffer9>();
    return D3D_OK;
  };
  t.CreateDeviceRenderTarget = [](UINT w, UINT h, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9** s,
                                  HANDLE*) -> HRESULT {
    Log("CreateRenderTarget(" + std::to_string(w) + "x" + std::to_string(h) + ")");
    *s = Dummy<IDirect3DSurface9>();
    return D3D_OK;
  };
  t.CreateDeviceDepthStencilSurface = [](UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                         IDirect3DSurface9** s, HANDLE*) -> HRESULT {
    Log("CreateDepthStencilSurface(" + std::to_string(w) + "x" + std::to_string(h) + "," + GetD3DFormatName(format) +
        ")");
    *s = Dummy<IDirect3DSurface9>();
    return D3D_OK;
  };
  t.CreateDeviceOffscreenPlainSurface = [](UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9** s, HANDLE*) -> HRESULT {
    *s = Dummy<IDirect3DSurface9>();
    return D3D_OK;
  };
  t.GetDeviceRenderTargetData = [](IDirect3DSurface9*, IDirect3DSurface9*) -> HRESULT { return D3D_OK; };
  t.StretchDeviceRect = [](IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const RECT*,
                           D3DTEXTUREFILTERTYPE) -> HRESULT {
    Log("StretchRect");
    return D3D_OK;
  };
  t.SetDeviceRenderTarget = [](DWORD, IDirect3DSurface9*) -> HRESULT { return D3D_OK; };
  t.GetSurfaceDesc = [](IDirect3DSurface9*, D3DSURFACE_DESC* desc) -> HRESULT {
    *desc = D3DSURFACE_DESC{};
    // Reports the size held in `Screen`, so readback code sizes itself to the current screen.
    desc->Format = D3DFMT_X8R8G8B8;
    desc->Width = static_cast<UINT>(Screen.width);
    desc->Height = static_cast<UINT>(Screen.height);
    return D3D_OK;
  };
  t.SetDeviceTexture = [](DWORD stage, IDirect3DBaseTexture9*) -> HRESULT {
    Log("SetTexture(" + std::to_string(stage) + ")");
    return D3D_OK;
  };
  t.DrawDevicePrimitiveUP = [](D3DPRIMITIVETYPE, UINT count, const void*, UINT stride) -> HRESULT {
    Log("DrawUP(" + std::to_string(count) + "," + std::to_string(stride) + ")");
    return D3D_OK;
  };
  t.SetDeviceDepthStencilSurface = [](IDirect3DSurface9*) -> HRESULT { return D3D_OK; };
  t.GetDeviceDepthStencilSurface = [](IDirect3DSurface9** surface) -> HRESULT {
    *surface = nullptr;
    return D3DERR_NOTFOUND;
  };
  t.BeginDeviceScene = []() -> HRESULT {
    Log("BeginScene");
    return D3D_OK;
  };
  t.EndDeviceScene = []() -> HRESULT {
    Log("EndScene");
    return D3D_OK;
  };
  t.ClearDevice = [](DWORD, const D3DRECT*, DWORD flags, D3DCOLOR color, float, DWORD) -> HRESULT {
    char text[48];
    // Flags in decimal and colour as eight hex digits: flags 1 with opaque black logs
    // "Clear(1,ff000000)".
    snprintf(text, sizeof(text), "Clear(%lu,%08lx)", flags, color);
    Log(text);
    return D3D_OK;
  };
  t.LockSurfaceRect = [](IDirect3DSurface9*, D3DLOCKED_RECT* locked, const RECT*, DWORD) -> HRESULT {
    // Every surface lock hands out the same shared `Pixels` buffer.
    locked->pBits = Pixels.data();
    locked->Pitch = 1024;
    return D3D_OK;
  };
  t.UnlockSurfaceRect = [](IDirect3DSurface9*) -> HRESULT { return D3D_OK; };
  // The fake's textures have no surfaces: graphics made on it fail softly.
  t.GetTextureSurfaceLevel = [](IDirect3DTexture9*, UINT, IDirect3DSurface9** s) -> HRESULT {
    *s = nullptr;
    return D3DERR_INVALIDCALL;
  };
  t.LockTextureRect = [](IDirect3DTexture9*, UINT, D3DLOCKED_RECT*, const RECT*, DWORD) -> HRESULT {
    return D3DERR_INVALIDCALL;
  };
  t.UnlockTextureRect = [](IDirect3DTexture9*, UINT) -> HRESULT { return D3D_OK; };
  t.PresentSwapChain = [](IDirect3DSwapChain9*, const RECT* source, const RECT* dest, HWND, const RGNDATA*,
                          DWORD) -> HRESULT {
    Log("Present(" + Rect(source) + " -> " + Rect(dest) + ")");
    // Returns the configured `presentResult`, so tests can make a present fail or report a lost
    // device.
    return F().presentResult;
  };
  // Draw-state, shader and resource calls of the graphics layer, logged as
  // "Name(args)".
  t.SetDeviceRenderState = [](D3DRENDERSTATETYPE state, DWORD value) -> HRESULT {
    Log("RS(" + std::to_string(state) + "," + std::to_string(value) + ")");
    return D3D_OK;
  };
  t.SetDeviceSamplerState = [](DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) -> HRESULT {
    Log("SS(" + std::to_string(sampler) + "," + std::to_string(type) + "," + std::to_string(value) + ")");
    return D3D_OK;
  };
  t.SetDeviceTextureStageState = [](DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) -> HRESULT {
    Log("TSS(" + std::to_string(stage) + "," + std::to_string(type) + "," + std::to_string(value) + ")");
    return D3D_OK;
  };
  t.SetDeviceViewport = [](const D3DVIEWPORT9* v) -> HRESULT {
    Log("Viewport(" + std::to_string(v->X) + "," + std::to_string(v->Y) + "," + std::to_string(v->Width) + "," +
        std::to_string(v->Height) + ")");
    return D3D_OK;
  };
  t.SetDeviceScissorRect = [](const RECT* r) -> HRESULT {
    Log("Scissor(" + Rect(r) + ")");
    return D3D_OK;
  };
  t.SetDeviceMaterial = [](const D3DMATERIAL9*) -> HRESULT {
    Log("SetMaterial");
    return D3D_OK;
  };
  t.GetDeviceMaterial = [](D3DMATERIAL9* m) -> HRESULT {
    *m = D3DMATERIAL9{};
    return D3D_OK;
  };
  t.SetDeviceTransform = [](D3DTRANSFORMSTATETYPE state, const D3DMATRIX*) -> HRESULT {
    Log("SetTransform(" + std::to_string(state) + ")");
    return D3D_OK;
  };
  t.SetDeviceLightRaw = [](DWORD index, const D3DLIGHT9* light) -> HRESULT {
    Log("SetLight(" + std::to_string(index) + "," + std::to_string(light->Type) + ")");
    return D3D_OK;
  };
  t.EnableDeviceLight = [](DWORD index, BOOL on) -> HRESULT {
    Log("LightEnable(" + std::to_string(index) + "," + std::to_string(on) + ")");
    return D3D_OK;
  };
  t.SetDeviceFVF = [](DWORD fvf) -> HRESULT {
    Log("SetFVF(" + std::to_string(fvf) + ")");
    return D3D_OK;
  };
  t.DrawDeviceIndexedPrimitiveUP = [](D3DPRIMITIVETYPE, UINT, UINT, UINT count, const void*, D3DFORMAT, const void*,
                                      UINT stride) -> HRESULT {
    Log("DrawIndexedUP(" + std::to_string(count) + "," + std::to_string(stride) + ")");
    return D3D_OK;
  };
  t.CreateDeviceVertexShader = [](const DWORD*, IDirect3DVertexShader9** shader) -> HRESULT {
    Log("CreateVertexShader");
    // Vertex and pixel shaders share `shaderThread` and `shaderResult`, so whichever was created
    // last is recorded.
    F().shaderThread = GetCurrentThreadId();
    *shader = Dummy<IDirect3DVertexShader9>();
    return F().shaderResult;
  };
  t.CreateDevicePixelShader = [](const DWORD*, IDirect3DPixelShader9** shader) -> HRESULT {
    Log("CreatePixelShader");
    F().shaderThread = GetCurrentThreadId();
    *shader = Dummy<IDirect3DPixelShader9>();
    return F().shaderResult;
  };
  t.SetDeviceVertexShader = [](IDirect3DVertexShader9*) -> HRESULT { return D3D_OK; };
  t.SetDevicePixelShader = [](IDirect3DPixelShader9*) -> HRESULT { return D3D_OK; };
  t.SetDeviceVertexShaderConstantF = [](UINT start, const float*, UINT count) -> HRESULT {
    Log("VSConstF(" + std::to_string(start) + "," + std::to_string(count) + ")");
    return D3D_OK;
  };
  t.SetDeviceVertexShaderConstantI = [](UINT start, const int*, UINT count) -> HRESULT {
    Log("VSConstI(" + std::to_string(start) + "," + std::to_string(count) + ")");
    return D3D_OK;
  };
  t.SetDeviceVertexShaderConstantB = [](UINT start, const BOOL*, UINT count) -> HRESULT {
    Log("VSConstB(" + std::to_string(start) + "," + std::to_string(count) + ")");
    return D3D_OK;
  };
  t.SetDevicePixelShaderConstantF = [](UINT start, const float* data, UINT count) -> HRESULT {
    Log("PSConstF(" + std::to_string(start) + "," + std::to_string(count) + ")");
    // Each constant register holds 4 floats, so `count` 2 copies 8 floats from `data`.
    F().lastPixelConstants.assign(data, data + 4 * count);
    return D3D_OK;
  };
  t.SetDevicePixelShaderConstantI = [](UINT start, const int*, UINT count) -> HRESULT {
    Log("PSConstI(" + std::to_string(start) + "," + std::to_string(count) + ")");
    return D3D_OK;
  };
  t.SetDevicePixelShaderConstantB = [](UINT start, const BOOL*, UINT count) -> HRESULT {
    Log("PSConstB(" + std::to_string(start) + "," + std::to_string(count) + ")");
    return D3D_OK;
  };
  t.CreateDeviceVertexDeclaration = [](const D3DVERTEXELEMENT9*, IDirect3DVertexDeclaration9** d) -> HRESULT {
    *d = Dummy<IDirect3DVertexDeclaration9>();
    return D3D_OK;
  };
  t.SetDeviceVertexDeclaration = [](IDirect3DVertexDeclaration9*) -> HRESULT { return D3D_OK; };
  t.CreateDeviceVolumeTexture = [](UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL pool,
                                   IDirect3DVolumeTexture9** texture, HANDLE*) -> HRESULT {
    Log("CreateVolumeTexture(" + std::to_string(pool) + ")");
    *texture = Dummy<IDirect3DVolumeTexture9>();
    return D3D_OK;
  };
  t.LockVolumeBox = [](IDirect3DVolumeTexture9*, UINT, D3DLOCKED_BOX* locked, const D3DBOX*, DWORD) -> HRESULT {
    // One static 8 MiB block, made on first lock and shared by every volume texture and every
    // fake.
    static std::vector<unsigned char> volume(128 * 128 * 128 * 4);
    locked->pBits = volume.data();
    // A row is 128 four-byte texels, 512 bytes; a slice is 128 rows, 65536 bytes.
    locked->RowPitch = 128 * 4;
    locked->SlicePitch = 128 * 128 * 4;
    return D3D_OK;
  };
  t.UnlockVolumeBox = [](IDirect3DVolumeTexture9*, UINT) -> HRESULT { return D3D_OK; };
  t.UpdateDeviceTexture = [](IDirect3DBaseTexture9*, IDirect3DBaseTexture9*) -> HRESULT { return D3D_OK; };
  t.ReleaseComObject = [](IUnknown* object) -> ULONG {
    // Every release is counted, and releasing fixed object 1 (the one `FakeCreate9` returns) is
    // also counted as a Direct3D release; the reported reference count is always 0.
    if (object == Fixed<IUnknown>(1)) F().direct3DReleases++;
    F().released++;
    return 0;
  };
  // The table installed is this object's member, so it stays valid until the destructor removes
  // it.
  SetDirect3DCallTable(&table);
}

FakeDirect3D::~FakeDirect3D() {
  // The table is removed before `current` is cleared, because every hook dereferences `current`.
  SetDirect3DCallTable(nullptr);
  ResetDeviceLayer();
  current = nullptr;
}

int FakeDirect3D::Count(const std::string& prefix) const {
  int n = 0;
  // `compare` with the prefix's length counts entries that start with it, so "Create" counts both
  // "CreateDevice(hw)" and "CreateVertexBuffer"; entries shorter than the prefix never match.
  for (const std::string& call : calls) n += call.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
  return n;
}

std::string FakeDirect3D::Joined() const {
  std::string text;
  // Each entry ends with a newline, including the last, and an empty log gives an empty string.
  for (const std::string& call : calls) text += call + "\n";
  return text;
}

}  // namespace test_support
