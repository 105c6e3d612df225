// Direct3D 9 device layer: loading and device creation, the device call
// table with its wrappers and main-thread pairs, display-mode changes, the
// capability probe and format choice, present and screen settings.
#ifndef VUVIDEREZA_DEVICE_H
#define VUVIDEREZA_DEVICE_H

#include <windows.h>
#include <d3d9.h>
#include <stdint.h>

#include "RaRadaraServices.h"
#include "RiDov.h"

// Only declared here, so users of this header need not include ddraw.h; the device source includes
// it for the DirectDraw calls and only passes IDirectDraw7 pointers through the table.
struct IDirectDraw7;

// ---------------------------------------------------------------------------
// The device call table: every Direct3D, DirectDraw and display call of the
// library goes through it. The real table calls the platform; tests install
// their own with SetDirect3DCallTable.

// Calls on the IDirect3D9 object: X(result, wrapper, (params), (args), method)
#define RIDOV_D3D_OBJECT_CALLS(X)                                                                                   \
  X(HRESULT, GetAdapterIdentifierOfDirect3D, (UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 * id),              \
    (adapter, flags, id), GetAdapterIdentifier)                                                                     \
  X(HRESULT, CheckDeviceFormatOfDirect3D,                                                                           \
    (UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage, D3DRESOURCETYPE rtype, D3DFORMAT format), \
    (adapter, type, adapterFormat, usage, rtype, format), CheckDeviceFormat)                                        \
  X(HRESULT, CheckDepthStencilMatchOfDirect3D,                                                                      \
    (UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT targetFormat, D3DFORMAT depthFormat),        \
    (adapter, type, adapterFormat, targetFormat, depthFormat), CheckDepthStencilMatch)                              \
  X(HRESULT, GetDeviceCapsOfDirect3D, (UINT adapter, D3DDEVTYPE type, D3DCAPS9 * caps), (adapter, type, caps),      \
    GetDeviceCaps)                                                                                                  \
  X(HRESULT, GetAdapterDisplayModeOfDirect3D, (UINT adapter, D3DDISPLAYMODE * mode), (adapter, mode),               \
    GetAdapterDisplayMode)                                                                                          \
  X(UINT, GetAdapterModeCountOfDirect3D, (UINT adapter, D3DFORMAT format), (adapter, format), GetAdapterModeCount)  \
  X(HRESULT, CheckDeviceMultiSampleTypeOfDirect3D,                                                                  \
    (UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed, D3DMULTISAMPLE_TYPE samples, DWORD * quality), \
    (adapter, type, format, windowed, samples, quality), CheckDeviceMultiSampleType)                                \
  X(HRESULT, CreateDeviceOfDirect3D,                                                                                \
    (UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS * params,                        \
     IDirect3DDevice9 * *device),                                                                                   \
    (adapter, type, focus, flags, params, device), CreateDevice)

// Calls on the device, in the order of IDirect3DDevice9.
#define RIDOV_D3D_DEVICE_CALLS(X)                                                                                     \
  X(HRESULT, TestDeviceCooperativeLevelRaw, (), (), TestCooperativeLevel)                                             \
  X(HRESULT, GetDeviceCapsOfDevice, (D3DCAPS9 * caps), (caps), GetDeviceCaps)                                         \
  X(HRESULT, GetDeviceSwapChain, (UINT index, IDirect3DSwapChain9 * *chain), (index, chain), GetSwapChain)            \
  X(HRESULT, PresentDevice, (const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty),                \
    (source, dest, window, dirty), Present)                                                                           \
  X(HRESULT, GetDeviceBackBuffer, (UINT chain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 * *surface),    \
    (chain, index, type, surface), GetBackBuffer)                                                                     \
  X(HRESULT, SetDeviceDialogBoxModeRaw, (BOOL enable), (enable), SetDialogBoxMode)                                    \
  X(HRESULT, CreateDeviceTexture,                                                                                     \
    (UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9 * *texture, \
     HANDLE * shared),                                                                                                \
    (width, height, levels, usage, format, pool, texture, shared), CreateTexture)                                     \
  X(HRESULT, CreateDeviceVolumeTexture,                                                                               \
    (UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,                   \
     IDirect3DVolumeTexture9 * *texture, HANDLE * shared),                                                            \
    (width, height, depth, levels, usage, format, pool, texture, shared), CreateVolumeTexture)                        \
  X(HRESULT, CreateDeviceCubeTexture,                                                                                 \
    (UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DCubeTexture9 * *texture,           \
     HANDLE * shared),                                                                                                \
    (edge, levels, usage, format, pool, texture, shared), CreateCubeTexture)                                          \
  X(HRESULT, CreateDeviceVertexBuffer,                                                                                \
    (UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9 * *buffer, HANDLE * shared),           \
    (length, usage, fvf, pool, buffer, shared), CreateVertexBuffer)                                                   \
  X(HRESULT, CreateDeviceIndexBuffer,                                                                                 \
    (UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9 * *buffer, HANDLE * shared),     \
    (length, usage, format, pool, buffer, shared), CreateIndexBuffer)                                                 \
  X(HRESULT, CreateDeviceRenderTarget,                                                                                \
    (UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL lockable,            \
     IDirect3DSurface9 * *surface, HANDLE * shared),                                                                  \
    (width, height, format, samples, quality, lockable, surface, shared), CreateRenderTarget)                         \
  X(HRESULT, CreateDeviceDepthStencilSurface,                                                                         \
    (UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL discard,             \
     IDirect3DSurface9 * *surface, HANDLE * shared),                                                                  \
    (width, height, format, samples, quality, discard, surface, shared), CreateDepthStencilSurface)                   \
  X(HRESULT, UpdateDeviceSurface,                                                                                     \
    (IDirect3DSurface9 * source, const RECT* rect, IDirect3DSurface9* dest, const POINT* point),                      \
    (source, rect, dest, point), UpdateSurface)                                                                       \
  X(HRESULT, UpdateDeviceTexture, (IDirect3DBaseTexture9 * source, IDirect3DBaseTexture9 * dest), (source, dest),     \
    UpdateTexture)                                                                                                    \
  X(HRESULT, GetDeviceRenderTargetData, (IDirect3DSurface9 * target, IDirect3DSurface9 * dest), (target, dest),       \
    GetRenderTargetData)                                                                                              \
  X(HRESULT, StretchDeviceRect,                                                                                       \
    (IDirect3DSurface9 * source, const RECT* sourceRect, IDirect3DSurface9* dest, const RECT* destRect,               \
     D3DTEXTUREFILTERTYPE filter),                                                                                    \
    (source, sourceRect, dest, destRect, filter), StretchRect)                                                        \
  X(HRESULT, ColorFillDeviceSurface, (IDirect3DSurface9 * surface, const RECT* rect, D3DCOLOR color),                 \
    (surface, rect, color), ColorFill)                                                                                \
  X(HRESULT, CreateDeviceOffscreenPlainSurface,                                                                       \
    (UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9 * *surface, HANDLE * shared),         \
    (width, height, format, pool, surface, shared), CreateOffscreenPlainSurface)                                      \
  X(HRESULT, SetDeviceRenderTarget, (DWORD index, IDirect3DSurface9 * surface), (index, surface), SetRenderTarget)    \
  X(HRESULT, SetDeviceDepthStencilSurface, (IDirect3DSurface9 * surface), (surface), SetDepthStencilSurface)          \
  X(HRESULT, GetDeviceDepthStencilSurface, (IDirect3DSurface9 * *surface), (surface), GetDepthStencilSurface)         \
  X(HRESULT, BeginDeviceScene, (), (), BeginScene)                                                                    \
  X(HRESULT, EndDeviceScene, (), (), EndScene)                                                                        \
  X(HRESULT, ClearDevice, (DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil),   \
    (count, rects, flags, color, z, stencil), Clear)                                                                  \
  X(HRESULT, SetDeviceTransform, (D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix), (state, matrix),             \
    SetTransform)                                                                                                     \
  X(HRESULT, SetDeviceViewport, (const D3DVIEWPORT9* viewport), (viewport), SetViewport)                              \
  X(HRESULT, SetDeviceMaterial, (const D3DMATERIAL9* material), (material), SetMaterial)                              \
  X(HRESULT, GetDeviceMaterial, (D3DMATERIAL9 * material), (material), GetMaterial)                                   \
  X(HRESULT, SetDeviceLightRaw, (DWORD index, const D3DLIGHT9* light), (index, light), SetLight)                      \
  X(HRESULT, EnableDeviceLight, (DWORD index, BOOL enable), (index, enable), LightEnable)                             \
  X(HRESULT, SetDeviceRenderState, (D3DRENDERSTATETYPE state, DWORD value), (state, value), SetRenderState)           \
  X(HRESULT, SetDeviceTexture, (DWORD stage, IDirect3DBaseTexture9 * texture), (stage, texture), SetTexture)          \
  X(HRESULT, SetDeviceTextureStageState, (DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value),                   \
    (stage, type, value), SetTextureStageState)                                                                       \
  X(HRESULT, SetDeviceSamplerState, (DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value), (sampler, type, value),   \
    SetSamplerState)                                                                                                  \
  X(HRESULT, SetDeviceScissorRect, (const RECT* rect), (rect), SetScissorRect)                                        \
  X(HRESULT, DrawDevicePrimitiveUP, (D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride),           \
    (type, count, vertices, stride), DrawPrimitiveUP)                                                                 \
  X(HRESULT, DrawDeviceIndexedPrimitiveUP,                                                                            \
    (D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT count, const void* indices, D3DFORMAT indexFormat,  \
     const void* vertices, UINT stride),                                                                              \
    (type, minIndex, vertexCount, count, indices, indexFormat, vertices, stride), DrawIndexedPrimitiveUP)             \
  X(HRESULT, CreateDeviceVertexDeclaration,                                                                           \
    (const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration), (elements, declaration),          \
    CreateVertexDeclaration)                                                                                          \
  X(HRESULT, SetDeviceVertexDeclaration, (IDirect3DVertexDeclaration9 * declaration), (declaration),                  \
    SetVertexDeclaration)                                                                                             \
  X(HRESULT, SetDeviceFVF, (DWORD fvf), (fvf), SetFVF)                                                                \
  X(HRESULT, CreateDeviceVertexShader, (const DWORD* code, IDirect3DVertexShader9** shader), (code, shader),          \
    CreateVertexShader)                                                                                               \
  X(HRESULT, SetDeviceVertexShader, (IDirect3DVertexShader9 * shader), (shader), SetVertexShader)                     \
  X(HRESULT, SetDeviceVertexShaderConstantF, (UINT start, const float* data, UINT count), (start, data, count),       \
    SetVertexShaderConstantF)                                                                                         \
  X(HRESULT, SetDeviceVertexShaderConstantI, (UINT start, const int* data, UINT count), (start, data, count),         \
    SetVertexShaderConstantI)                                                                                         \
  X(HRESULT, SetDeviceVertexShaderConstantB, (UINT start, const BOOL* data, UINT count), (start, data, count),        \
    SetVertexShaderConstantB)                                                                                         \
  X(HRESULT, CreateDevicePixelShader, (const DWORD* code, IDirect3DPixelShader9** shader), (code, shader),            \
    CreatePixelShader)                                                                                                \
  X(HRESULT, SetDevicePixelShader, (IDirect3DPixelShader9 * shader), (shader), SetPixelShader)                        \
  X(HRESULT, SetDevicePixelShaderConstantF, (UINT start, const float* data, UINT count), (start, data, count),        \
    SetPixelShaderConstantF)                                                                                          \
  X(HRESULT, SetDevicePixelShaderConstantI, (UINT start, const int* data, UINT count), (start, data, count),          \
    SetPixelShaderConstantI)                                                                                          \
  X(HRESULT, SetDevicePixelShaderConstantB, (UINT start, const BOOL* data, UINT count), (start, data, count),         \
    SetPixelShaderConstantB)


// Each row of the two call lists becomes one function-pointer field named after its wrapper,
// followed by the explicit entries below. A row added to a list therefore gets both its field and
// its wrapper. A table installed with SetDirect3DCallTable must fill every field it will be called
// through, since the wrappers call the entry without any null check.
struct Direct3DCallTable {
// Expands a row to `R (*name) params;`, using the result type, the wrapper's name and the
// parenthesised parameter list; the args and method columns are not used by this expansion.
#define RIDOV_TABLE_ENTRY(R, name, params, args, method) R(*name) params;
// Strips the parentheses from a parameter or argument list so it can be spliced after the object
// parameter in the object wrappers further down; it stays defined after the table.
#define RIDOV_UNWRAP(...) __VA_ARGS__
  // The object rows take no IDirect3D9 pointer in their parameters, so the table behind an entry
  // supplies the object itself; the device rows likewise take no device pointer.
  RIDOV_D3D_OBJECT_CALLS(RIDOV_TABLE_ENTRY)
  RIDOV_D3D_DEVICE_CALLS(RIDOV_TABLE_ENTRY)
  // clang-format off
  HRESULT (*GetTextureSurfaceLevel)(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** surface);
  // A successful LockTextureRect on a level must be matched by an UnlockTextureRect on the same
  // level before that texture is used for drawing, as Direct3D 9 requires.
  HRESULT (*LockTextureRect)(IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
      DWORD flags);
  HRESULT (*UnlockTextureRect)(IDirect3DTexture9* texture, UINT level);
  // Face and level pick one surface of a cube texture; the Lock and Unlock entries that follow
  // take the same face and level pair.
  HRESULT (*GetCubeTextureSurface)(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
      IDirect3DSurface9** surface);
  HRESULT (*LockCubeTextureRect)(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
      D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
  HRESULT (*UnlockCubeTextureRect)(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level);
  HRESULT (*GetSurfaceDesc)(IDirect3DSurface9* surface, D3DSURFACE_DESC* desc);
  // A null rect locks the whole surface, as in IDirect3DSurface9::LockRect; UnlockSurfaceRect must
  // follow before the surface is drawn with.
  HRESULT (*LockSurfaceRect)(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
  HRESULT (*UnlockSurfaceRect)(IDirect3DSurface9* surface);
  // Presents one swap chain and takes the Present flags of IDirect3DSwapChain9; PresentDevice in
  // the device rows has no flags parameter.
  HRESULT (*PresentSwapChain)(IDirect3DSwapChain9* chain, const RECT* source, const RECT* dest, HWND window,
      const RGNDATA* dirty, DWORD flags);
  // Lock and Unlock of a vertex or an index buffer.
  HRESULT (*LockBuffer)(IDirect3DResource9* buffer, UINT offset, UINT size, void** data, DWORD flags);
  HRESULT (*UnlockBuffer)(IDirect3DResource9* buffer);
  // LockBox and UnlockBox of a volume texture.
  HRESULT (*LockVolumeBox)(IDirect3DVolumeTexture9* texture, UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box,
      DWORD flags);
  HRESULT (*UnlockVolumeBox)(IDirect3DVolumeTexture9* texture, UINT level);
  // Returns the count of references left, as IUnknown::Release does; the device source sets its
  // own pointer to null after each call, so the same object is not released twice through one
  // field.
  ULONG (*ReleaseComObject)(IUnknown* object);
  // clang-format on
#undef RIDOV_TABLE_ENTRY

  // d3d9.dll and its creation entry.
  HMODULE (*LoadD3D9Library)(const char* name);
  // Returns null when the entry is missing; CreateDirect3D9 and the early worker cast the result
  // to the Direct3DCreate9 type and give up on null.
  FARPROC (*GetD3D9Entry)(HMODULE module, const char* name);
  // Gives back one reference to d3d9.dll; the early worker's reference and DeviceLayer.d3d9 are
  // separate references and are freed separately.
  BOOL (*FreeD3D9Library)(HMODULE module);
  // DirectDraw 7, only for the vertical-blank wait.
  HRESULT (*CreateDirectDraw7)(IDirectDraw7** object);
  // Called only after CreateDirectDraw7 returned S_OK with a non-null object; the device start
  // treats anything but DD_OK as a failed initialisation and releases the object.
  HRESULT (*InitializeDirectDraw)(IDirectDraw7* object);
  // The device start passes a null window with DDSCL_NORMAL, so the object is tied to no window.
  HRESULT (*SetDirectDrawCooperativeLevel)(IDirectDraw7* object, HWND window, DWORD flags);
  // Called with DDWAITVB_BLOCKBEGIN; any result but DD_OK counts as a wait that did not happen,
  // and the refresh measurement then restarts its run of intervals.
  HRESULT (*WaitForVerticalBlank)(IDirectDraw7* object, DWORD flags);
  // Display settings.
  LONG (*ChangeDisplaySettings)(DEVMODEA* mode, DWORD flags);
  // Called with indices from 0 upward until it returns FALSE; the display-mode list enumerates
  // twice, first to count and then to fill.
  BOOL (*EnumDisplaySettings)(DWORD index, DEVMODEA* mode);
  // Clock and sleep of the refresh measurement and the timed wait.
  int64_t (*GetMicroseconds)();
  // Zero yields the rest of the time slice; the timed wait sleeps in 1 ms steps and the
  // measurement in 5 ms steps between blanks.
  void (*SleepMilliseconds)(DWORD milliseconds);
};

// The table in use; the real one is installed at load.
extern const Direct3DCallTable* Direct3DCalls;
// The table that calls the platform; SetDirect3DCallTable(null) installs this one again.
const Direct3DCallTable* GetRealDirect3DCallTable();
// Installs a table (null: the real one); returns the previous one.
const Direct3DCallTable* SetDirect3DCallTable(const Direct3DCallTable* table);

// Wrappers: each passes its arguments to the table entry and returns its
// result; the object wrappers take the object first. None checks for a missing device: callers test HasDirect3DDevice.
#define RIDOV_WRAPPER_DECL(R, name, params, args, method) \
  inline R name params { return Direct3DCalls->name args; }
// Each generated wrapper reads Direct3DCalls at the moment of the call, so a table swapped in with
// SetDirect3DCallTable takes effect for every later wrapper call, including calls from code
// compiled before the swap.
RIDOV_D3D_OBJECT_CALLS(RIDOV_WRAPPER_DECL)
RIDOV_D3D_DEVICE_CALLS(RIDOV_WRAPPER_DECL)
#undef RIDOV_WRAPPER_DECL
#define RIDOV_WRAPPER_DECL(R, name, T, params, args) \
  inline R name(T* object, RIDOV_UNWRAP params) { return Direct3DCalls->name(object, RIDOV_UNWRAP args); }
#define RIDOV_WRAPPER_DECL0(R, name, T) \
  inline R name(T* object) { return Direct3DCalls->name(object); }
RIDOV_WRAPPER_DECL(HRESULT, GetTextureSurfaceLevel, IDirect3DTexture9, (UINT level, IDirect3DSurface9** surface),
                   (level, surface))
RIDOV_WRAPPER_DECL(HRESULT, LockTextureRect, IDirect3DTexture9,
                   (UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags), (level, locked, rect, flags))
RIDOV_WRAPPER_DECL(HRESULT, UnlockTextureRect, IDirect3DTexture9, (UINT level), (level))
RIDOV_WRAPPER_DECL(HRESULT, GetCubeTextureSurface, IDirect3DCubeTexture9,
                   (D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface), (face, level, surface))
RIDOV_WRAPPER_DECL(HRESULT, LockCubeTextureRect, IDirect3DCubeTexture9,
                   (D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags),
                   (face, level, locked, rect, flags))
RIDOV_WRAPPER_DECL(HRESULT, UnlockCubeTextureRect, IDirect3DCubeTexture9, (D3DCUBEMAP_FACES face, UINT level),
                   (face, level))
RIDOV_WRAPPER_DECL(HRESULT, GetSurfaceDesc, IDirect3DSurface9, (D3DSURFACE_DESC * desc), (desc))
RIDOV_WRAPPER_DECL(HRESULT, LockSurfaceRect, IDirect3DSurface9,
                   (D3DLOCKED_RECT * locked, const RECT* rect, DWORD flags), (locked, rect, flags))
RIDOV_WRAPPER_DECL0(HRESULT, UnlockSurfaceRect, IDirect3DSurface9)
RIDOV_WRAPPER_DECL(HRESULT, PresentSwapChain, IDirect3DSwapChain9,
                   (const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty, DWORD flags),
                   (source, dest, window, dirty, flags))
RIDOV_WRAPPER_DECL(HRESULT, LockBuffer, IDirect3DResource9, (UINT offset, UINT size, void** data, DWORD flags),
                   (offset, size, data, flags))
RIDOV_WRAPPER_DECL0(HRESULT, UnlockBuffer, IDirect3DResource9)
RIDOV_WRAPPER_DECL(HRESULT, LockVolumeBox, IDirect3DVolumeTexture9,
                   (UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags), (level, locked, box, flags))
RIDOV_WRAPPER_DECL(HRESULT, UnlockVolumeBox, IDirect3DVolumeTexture9, (UINT level), (level))
RIDOV_WRAPPER_DECL0(ULONG, ReleaseComObject, IUnknown)
#undef RIDOV_WRAPPER_DECL
#undef RIDOV_WRAPPER_DECL0

// 0 for D3D_OK, 1 for any other code (lost, not reset, driver error).
int TestDeviceCooperativeLevel();

// Queries: 1 when the object exists.
int HasDirect3DObject();
int HasDirect3D9Ex();
// The scene guards, CreateDepthBuffer, CreateSubBackBuffer and SetDialogBoxModeFlag test this
// before any device wrapper is used.
int HasDirect3DDevice();
// Releases swap chain 0 and the device; 0.
int ReleaseDirect3DDevice();

// Lowers *count until the adapter supports that multisample count for the
// format and for D16 in the current window mode; *quality becomes at most
// the smaller quality count - 1. 0, or -1 with failFast on the first refusal.
int FindSupportedMultiSampleType(D3DFORMAT format, D3DMULTISAMPLE_TYPE* count, DWORD* quality, int failFast);

// Main-thread pairs: with fromWorker 0 the wrapper runs at once; otherwise
// the call is posted to the main thread and its result returned.
ULONG ReleaseComObjectOnMainThread(IUnknown* object, int fromWorker);
// A render-target or depth-stencil surface to make (flag: lockable for a
// render target, discard for a depth-stencil surface).
struct DeviceSurfaceDesc {
  // Pixel sizes, passed unchanged as the width and height of the surface to make.
  UINT width, height;
  D3DFORMAT format;
  D3DMULTISAMPLE_TYPE samples;
  DWORD quality;
  // Becomes the lockable argument for a render target or the discard argument for a depth-stencil
  // surface.
  BOOL flag;
};
// A texture to make (a cube texture: width is the edge, height unused).
struct DeviceTextureDesc {
  // For a cube texture the edge goes in width and height is not read; levels, usage, format and
  // pool go to the create call unchanged.
  UINT width, height, levels;
  DWORD usage;
  D3DFORMAT format;
  D3DPOOL pool;
};
// Loading workers pass a non-zero fromWorker and reach the device only through these pairs; the
// main thread passes 0 and the wrapper runs at once with the desc fields as its arguments.
HRESULT CreateDeviceRenderTargetOnMainThread(const DeviceSurfaceDesc& desc, IDirect3DSurface9** surface,
                                             int fromWorker);
HRESULT CreateDeviceDepthStencilSurfaceOnMainThread(const DeviceSurfaceDesc& desc, IDirect3DSurface9** surface,
                                                    int fromWorker);
HRESULT CreateDeviceTextureOnMainThread(const DeviceTextureDesc& desc, IDirect3DTexture9** texture, int fromWorker);
HRESULT CreateDeviceCubeTextureOnMainThread(const DeviceTextureDesc& desc, IDirect3DCubeTexture9** texture,
                                            int fromWorker);
HRESULT ColorFillDeviceSurfaceOnMainThread(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color,
                                           int fromWorker);
HRESULT CreateDeviceOffscreenPlainSurfaceOnMainThread(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                      IDirect3DSurface9** surface, HANDLE* shared, int fromWorker);
HRESULT UpdateDeviceSurfaceOnMainThread(IDirect3DSurface9* source, const RECT* rect, IDirect3DSurface9* dest,
                                        const POINT* point, int fromWorker);
HRESULT UpdateDeviceTextureOnMainThread(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest, int fromWorker);
HRESULT CreateDeviceVertexShaderOnMainThread(const DWORD* code, IDirect3DVertexShader9** shader, int fromWorker);
HRESULT CreateDevicePixelShaderOnMainThread(const DWORD* code, IDirect3DPixelShader9** shader, int fromWorker);
// -1 without a device (no call made).
HRESULT CreateDeviceVertexBufferOnMainThread(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                             IDirect3DVertexBuffer9** buffer, HANDLE* shared, int fromWorker);
HRESULT CreateDeviceIndexBufferOnMainThread(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DIndexBuffer9** buffer, HANDLE* shared, int fromWorker);
HRESULT GetTextureSurfaceLevelOnMainThread(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** surface,
                                           int fromWorker);
HRESULT LockTextureRectOnMainThread(IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                    DWORD flags, int fromWorker);
HRESULT UnlockTextureRectOnMainThread(IDirect3DTexture9* texture, UINT level, int fromWorker);
HRESULT GetCubeTextureSurfaceOnMainThread(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
                                          IDirect3DSurface9** surface, int fromWorker);
HRESULT LockCubeTextureRectOnMainThread(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
                                        D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags, int fromWorker);
HRESULT UnlockCubeTextureRectOnMainThread(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
                                          int fromWorker);
HRESULT LockSurfaceRectOnMainThread(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags,
                                    int fromWorker);
HRESULT UnlockSurfaceRectOnMainThread(IDirect3DSurface9* surface, int fromWorker);
HRESULT LockBufferOnMainThread(IDirect3DResource9* buffer, UINT offset, UINT size, void** data, DWORD flags,
                               int fromWorker);
HRESULT UnlockBufferOnMainThread(IDirect3DResource9* buffer, int fromWorker);

// ---------------------------------------------------------------------------
// Device-layer state.

struct DeviceLayerState {
  // Loaded by LoadD3D9Dll, which returns 0 at once when this is already set, so a second start
  // does not load the DLL again; FreeD3D9Dll clears it.
  HMODULE d3d9;
  // Null when no object was made; WaitBlank then returns -1 at once, so the refresh measurement
  // leaves the period unknown and the timed wait only sleeps.
  IDirectDraw7* directDraw;
  // Freed only after the object itself has been released in ReleaseDirectDrawObject.
  HMODULE directDrawModule;  // ddraw.dll held with an object made on a worker
  // Either the early worker's object or one made here with Direct3DCreate9; ReleaseDirect3D9Object
  // releases it and sets it to null.
  IDirect3D9* direct3D;
  void* direct3DEx;  // never created: the Ex route is switched off
  // Set only after CreateDevice succeeded with a non-null device, whether with hardware or
  // software vertex processing.
  IDirect3DDevice9* device;
  // Swap chain 0, fetched as the last step of device creation, after the four background clears.
  IDirect3DSwapChain9* swapChain;
  // EndGraphicsSystem releases and nulls the depth buffer, the sub back buffer and this surface
  // before it releases the device.
  IDirect3DSurface9* backBuffer;
  IDirect3DSurface9* subBackBuffer;
  IDirect3DSurface9* depthBuffer;
  // Set to 1 only when the Direct3D9 object, the probe and the Z buffer have all succeeded;
  // otherwise the start releases the surfaces, the device and the object and runs the software
  // screen.
  int hardware;  // 1: Direct3D rendering, 0: software screen
  // 1 when the low 16 bits of both shader versions are at least 0x200 (0xFFFE0200 gives 0x0200,
  // version 2.0); cleared when the hardware-vertex CreateDevice fails and the software one is
  // tried.
  int hardwareVertexProcessing;
  DWORD vertexShaderVersion;  // from the adapter caps at device creation
  // Keeps BeginScene and EndScene paired: BeginDrawSceneOnce does nothing while it is 1 and
  // EndDrawScene nothing while it is 0; cleared whenever the device is released.
  int sceneBegun;
  // Set by a successful ChangeDisplayMode; EndGraphicsSystem restores the desktop with
  // ChangeDisplaySettings(null, 0) only when this is set.
  int displayModeChanged;
  // The mean of 10 blank intervals in a row, each following a real blank wait of at least 500 µs
  // and within 1000 µs of the interval before it (about 16667 at 60 Hz). It stays -1 when no such
  // run appears within 60 waits. The structure starts zeroed, so it reads 0 until a measurement or
  // MeasureRefreshPeriodOnFirstWait sets it.
  int64_t refreshPeriod;  // microseconds, -1 unknown
  // Cleared as the measurement begins, so the timed wait at its end does not measure again.
  int refreshMeasureDue;  // 1: measured by the next timed wait
  // Microseconds from the call table's clock, taken right after the last blank wait of the timed
  // wait.
  int64_t lastVerticalBlank;
  int endRequest;
  // Besides this flag, SetDialogBoxModeFlag ends any open scene and hands the mode to the device,
  // with FALSE first and then TRUE when the flag is set, but only while the hardware device
  // exists.
  int dialogBoxMode;
  // Any non-zero value reads back as 1 from IsASyncLoadEnabled.
  int asyncLoad;
  // Passed to both the Z buffer and the sub back buffer, so the two keep the same multisample type
  // and quality.
  int multiSampleType;
  int multiSampleQuality;
  // Sides of the Z buffer made last. Without a user size each is the smallest power of two not
  // below the screen side: 800 x 600 gives 1024 x 1024, and a side above 0x40000000 makes the
  // creation fail.
  int depthBufferWidth, depthBufferHeight;
  // The user size is used only when the flag and both sides are non-zero; otherwise the
  // power-of-two sides are used.
  int userDepthBufferSize, userDepthWidth, userDepthHeight;  // user-set Z size
  // With the flag set, 24 picks the z24 format and 32 picks z32; any other value, or a format
  // entry of 0, falls back to z16.
  int userDepthBitsSet, userDepthBits;                       // user-set Z depth
  // Read by GetPresentingFlag; 1 while a present runs.
  int presenting;
  RECT lastSource, lastDest;
};
// Defined zero-initialised in the device source, so every pointer starts null and every flag 0.
extern DeviceLayerState DeviceLayer;

// Screen settings.
struct ScreenSettings {
  // Used for the back buffer, the sub back buffer, the Z-buffer sides and the mode change. When a
  // 320 x 240 change is refused, ChangeDisplayMode sets 640 x 480 through SetScreenSizeSetting and
  // turns on SetEmulate320x240.
  int width, height;          // 0: unset (640 x 480)
  int drawWidth, drawHeight;  // drawing size
  // A full-screen start accepts only 16 or 32. A windowed device start overwrites it from the
  // desktop format: X8R8G8B8 gives 32, and R5G6B5, X1R5G5B5 or A1R5G5B5 give 16.
  int colorBits;              // 0: unset (16)
  // Given as the full-screen refresh rate and the mode-change frequency; reset to 0 when a mode
  // change with that rate is refused, and the change is then retried without it.
  int refreshRate;            // 0: default
  // Skips the early Direct3D worker and the whole Direct3D start, so the screen runs with hardware
  // 0.
  int software;               // 1: software rendering chosen
  int emulate320x240;         // SetEmulate320x240
  int autoEmulate320x240;     // set by start-up / screen-mode change
  int emulationActive;
  // Chooses D3DPRESENT_INTERVAL_IMMEDIATE over D3DPRESENT_INTERVAL_ONE when the device is made.
  int presentImmediately;  // non-zero: no vertical-blank wait
  // Each value goes into D3DCOLOR_XRGB, which keeps only its low 8 bits; the new device is cleared
  // to this colour four times, with the first three clears presented.
  int background[3];       // r, g, b
  int modeChanging;
  int graphicsUp;  // the graphics system is running
};
extern ScreenSettings Screen;

// The software screen as the GDI present reads it; set by whoever makes the
// screen memory image. pixels null: no valid image.
struct SoftwareScreenView {
  const void* pixels;
  // Bytes from one row to the next, so padding after a row's pixels is allowed.
  int pitch;  // bytes per row
  int bits;   // 16 or 32
  // Masks of the colour bits within one pixel of the given depth.
  DWORD redMask, greenMask, blueMask;
};
// A null view clears the view, so the GDI present has no valid image to read.
void SetSoftwareScreenView(const SoftwareScreenView* view);  // null clears

// Device-format table and device capability flags.
struct DeviceFormatTable {
  // The format the sub back buffer is made with.
  int screen;
  // A depth format of 0 means none was found; CreateDepthBuffer falls back to z16 when the chosen
  // one is 0.
  int z16, z24, z32;
  int color16, color32;
  int alpha16, alpha32;
  int alphaTest16, alphaTest32;
  int dxt[5];
  int target16, target32, targetAlpha32;
  int abgrInt16, abgrFloat16, abgrFloat32;
  int oneInt8, oneInt16, oneFloat16, oneFloat32;
  int twoInt8, twoInt16, twoFloat16, twoFloat32;
  int defaultTarget, defaultAlphaTest;
};
extern DeviceFormatTable DeviceFormats;

struct DeviceCapsFlags {
  int maxRenderTargets;
  int textureStageTemp;
  int subtractBlendNative;
  int vertexShader2, pixelShader2, vertexShader3, pixelShader3;
  int powerOfTwoRequired;
  int nonPowerOfTwoConditional;
  int squareOnly;  // textures must be square (graphics split theirs into squares)
  int maxTextureWidth, maxTextureHeight, maxTextureSize;
  int maxPrimitiveCount;
  int maxVertexIndex;
  int useBackBufferLock;
  int noShaders;       // user setting: no programmable shaders
  int adapterSetting;  // user-chosen adapter (0: the default)
  DWORD vertexShaderVersion, pixelShaderVersion;
};
extern DeviceCapsFlags DeviceCaps;

// The D3DFMT_ name of a format ("D3DFMT_UNKNOWN" for one without a name).
const char* GetD3DFormatName(int format);
// Bytes per pixel of a screen format (0 for others).
int GetD3DFormatBytes(int format);

// ---------------------------------------------------------------------------
// Start and end.
int StartGraphicsSystem();
// Joins any early worker that is still running before anything else is released. The device's
// dependants go first, then the mode is restored, then the surfaces, the device, the Direct3D
// object, DirectDraw, the DLL and the mode list. Each step checks for null, so it also runs after
// a partial start.
int EndGraphicsSystem();
// 0 at once when d3d9.dll is already loaded; -1, logged, when it cannot be loaded.
int LoadD3D9Dll();
int FreeD3D9Dll();
// Releases any object held, then takes the early worker's object or, when no worker ran, makes one
// on the calling thread. It logs the get and the initialisation outcome; on -1 the object and its
// DLL reference are released.
int CreateDirectDrawObject();
int ReleaseDirectDrawObject();
// Both getters return the same pointer, null when no object is held.
IDirectDraw7* GetDirectDrawObject();
IDirectDraw7* GetDirectDrawObjectPointer();
// Start-up makes the IDirect3D9 object on a worker (not in software
// rendering); the first CreateDirect3D9 takes it, EndGraphicsSystem or a
// failed start-up discards it. Main thread.
void StartEarlyDirect3D();
// Joins the worker and releases what it made, along with its d3d9.dll reference; nothing happens
// when no worker was started.
void DiscardEarlyDirect3D();
// The same for the DirectDraw object (in both renderings; after the system
// libraries are loaded): the first CreateDirectDrawObject takes it and logs
// its making.
void StartEarlyDirectDraw();
// Joins the worker and releases its object and ddraw.dll reference; nothing happens when no worker
// was started.
void DiscardEarlyDirectDraw();
// Needs LoadD3D9Dll first for its own Direct3DCreate9 path. In an emulated full screen the early
// object is released and a new one is made, because the desktop was changed after the worker made
// its object.
int CreateDirect3D9();
void ReleaseDirect3D9Object();
// Makes a lockable, copy-swap back buffer of the screen size with no automatic depth buffer. It
// tries hardware vertex processing when both shader versions reach 2.0, then software vertex
// processing; -1 when both fail or the full-screen depth is neither 16 nor 32.
int CreateDirect3DDevice9();
// Measures now (up to 60 blanks) and ends with a timed wait.
void MeasureRefreshPeriod();
// Device creation and the software start: the period is unknown until the
// first timed wait, which measures it (with the DirectDraw object of then).
void MeasureRefreshPeriodOnFirstWait();
// With a period of 16667 µs it sleeps in 1 ms steps until 13667 µs have passed since the last
// blank, then blocks on the blank. When that time has already passed, it waits for the blank at
// once and then yields. With the period unknown the threshold is 4000 µs.
void WaitVerticalBlankTimed();
// Arms a 32 ms timer on the main window. The callback kills it and arms it again only while the
// draw target is -4 with surface index 0, presenting when the application is active. A start of 0
// does nothing and does not kill a running timer.
int StartWindowTimer(int start);
int ClearEndRequestFlag();
int SetEndRequestFlag();
int GetEndRequestFlag();
// Formats into a 1024-byte buffer, so longer text is cut off, then hands it to FatalErrorExit.
void FatalErrorFormat(const char* format, ...);

// Device resources shared with the graphics-system start.
int CreateDepthBuffer();
// A render target of the screen size in DeviceFormats.screen with the device's multisample
// settings, not lockable. It releases any old one first; -1, logged, without a device or when
// creation fails.
int CreateSubBackBuffer();
// Does nothing without the Direct3D object and device or while a scene is already begun; otherwise
// it begins one and calls ForgetLastDrawSetup.
void BeginDrawSceneOnce();
void EndDrawScene();

// Display modes.
int ChangeDisplayMode();
// Frees the old block, counts the modes of 16 bits or more and allocates 16 bytes per entry
// (width, height, bits, refresh as ints), then fills it. The list stays null with a count of 0
// when there are no such modes or the allocation fails. The count can be below the first count if
// the enumeration ends early.
void BuildDisplayModeList(int** list, int* count);
// Frees the cached list, so the next count or entry query enumerates the modes again.
void FreeDisplayModeList();

// Probe.
int ProbeDeviceCapsAndFormats();

// Present.
int PresentSoftwareScreen(const RECT* update);
// Also called by the window timer's callback while the application is active.
int PresentScreen();
int GetPresentingFlag();  // 1 while a present runs
int UseSubBackBuffer();

// Screen settings.
int GetRefreshRateSetting();
// Any of the 320 x 240 switches: SetEmulate320x240, start-up's, the window layer's.
int IsScreenEmulationOn();

#endif  // VUVIDEREZA_DEVICE_H
