// Light handles: records in a 4096-slot table of the graphics state block
// with handle values in the handle manager's bit layout (type 11). Before
// 3-D drawing the enabled lights are given to the device in the order
// directional, spot, point, once per change; device indices no longer used
// are switched off.
// Threads: main thread only.
// Platform: SetLight / LightEnable through the render-state cache.
#include <string.h>

#include "RaRadara.h"
#include "RaRadaraLog.h"
#include "RuRovoreziZuzu.h"
#include "VuViderezaDevice.h"
#include "VuViderezaRenderState.h"
#include "VuViderezaShadowMap.h"
#include "ZiDezaru.h"

namespace {

// Packs a handle: the low 16 bits hold the slot, and the high 16 bits hold the check value ORed
// with LIGHT_TYPE_BITS. SlotOf reads the check back from bits 16–25 and the type from bits 26–31,
// so a check value round-trips only if it is below 0x400.
int MakeLightHandle(int check, int slot) { return ((check | LIGHT_TYPE_BITS) << 16) | slot; }

int SlotOf(int handle) {
  // Negative handles and handles whose upper six bits of the high half do not match the light type
  // bits are rejected before the table is touched.
  if (handle < 0 || ((handle >> 16) & 0xFC00) != LIGHT_TYPE_BITS) return -1;
  const int slot = handle & 0xFFFF;
  if (slot >= LIGHT_TABLE_SIZE) return -1;
  const LightRecord* record = SceneViewState.lights.slots[slot];
  // A stale handle to a slot that has since been reused fails here, because the new record carries
  // a different check value.
  if (record == nullptr || record->checkValue != ((handle >> 16) & 0x3FF)) return -1;
  return slot;
}

}  // namespace

LightRecord* GetLightRecord(int handle) {
  const int slot = SlotOf(handle);
  return slot < 0 ? nullptr : SceneViewState.lights.slots[slot];
}

int CreateLight() {
  LightTable& table = SceneViewState.lights;
  // endIndex is one past the highest occupied slot. New lights are appended there, and only when
  // that reaches the table end is the table scanned for the first hole.
  int slot = table.endIndex;
  if (slot >= LIGHT_TABLE_SIZE) {
    for (slot = 0; slot < LIGHT_TABLE_SIZE && table.slots[slot] != nullptr; slot++) {
    }
    if (slot == LIGHT_TABLE_SIZE) return -1;  // no room
  }
  // Zeroed memory leaves every field not set below at 0, including the light type, until a caller
  // such as CreateDirectionalLight sets it.
  LightRecord* record = static_cast<LightRecord*>(MEM_ALLOC_ZEROED(sizeof(LightRecord)));
  if (record == nullptr) {
    FatalErrorExit("ライト用のメモリの確保に失敗しました");
    return -1;
  }
  D3DLIGHT9& l = record->light;
  l.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  l.Specular = {1.0f, 1.0f, 1.0f, 1.0f};
  l.Ambient = {0.33f, 0.33f, 0.33f, 0.33f};
  l.Range = 2000.0f;
  l.Falloff = 1.0f;
  l.Attenuation0 = 0.1f;
  l.Theta = 2.0f;
  l.Phi = 2.0f;
  // An index of -1 never equals the device counter, so ApplyLightsToDevice always sends a new
  // light.
  record->deviceIndex = -1;
  record->checkValue = table.checkCounter;
  // The check value wraps to 0 at LIGHT_CHECK_LIMIT.
  table.checkCounter = table.checkCounter + 1 >= LIGHT_CHECK_LIMIT ? 0 : table.checkCounter + 1;
  record->handle = MakeLightHandle(record->checkValue, slot);
  table.slots[slot] = record;
  table.count++;
  // endIndex grows only when appending, not when a hole is filled.
  if (slot == table.endIndex) table.endIndex++;
  record->enabled = 1;
  // These flags make the next ApplyLightsToDevice rebuild the device list instead of returning
  // early.
  record->changed = 1;
  table.changedFlag = 1;
  RenderState.statesChanged = 1;
  return record->handle;
}

int CreateDirectionalLight(float dx, float dy, float dz) {
  const float length = VectorLengthGuarded(dx, dy, dz);
  // A zero-length direction fails before any slot is allocated, so nothing needs undoing.
  if (length == 0.0f) return -1;
  const int handle = CreateLight();
  if (handle < 0) return -1;
  LightRecord* record = GetLightRecord(handle);
  record->light.Type = D3DLIGHT_DIRECTIONAL;
  record->light.Direction = {dx / length, dy / length, dz / length};
  return handle;
}

int DeleteLightHandle(int handle) {
  const int slot = SlotOf(handle);
  if (slot < 0) return -1;
  LightTable& table = SceneViewState.lights;
  table.count--;
  MemFree(table.slots[slot]);
  table.slots[slot] = nullptr;
  // Deleting the top slot pulls endIndex down past trailing holes. For example, with slots 0 and 2
  // used and endIndex 3, deleting slot 2 leaves endIndex 1.
  if (slot == table.endIndex - 1) {
    if (table.count == 0) {
      table.endIndex = 0;
    } else {
      while (table.endIndex > 0 && table.slots[table.endIndex - 1] == nullptr) table.endIndex--;
    }
  }
  // The standard light's handle is cleared, so later checks against it do not match a freed
  // record.
  if (handle == table.standardLight) table.standardLight = 0;
  table.changedFlag = 1;
  RenderState.statesChanged = 1;
  return 0;
}

int DeleteAllLightsExceptStandard() {
  LightTable& table = SceneViewState.lights;
  // Walks downward because each delete may lower endIndex, and every slot below the current one
  // stays in range.
  for (int slot = table.endIndex - 1; slot >= 0; slot--) {
    LightRecord* record = table.slots[slot];
    if (record != nullptr && record->handle != table.standardLight) DeleteLightHandle(record->handle);
  }
  return 0;
}

void DeleteAllLights() {
  DeleteAllLightsExceptStandard();
  if (SceneViewState.lights.standardLight != 0) DeleteLightHandle(SceneViewState.lights.standardLight);
  SceneViewState.lights.standardLight = 0;
}

int ApplyLightsToDevice() {
  LightTable& table = SceneViewState.lights;
  SetLightingEnableCached(SceneViewState.lightingOff ? 0 : 1);
  // Lighting on or off is set on every call, but the device lights are rebuilt only after a change
  // or when a full resend is requested.
  if (!table.changedFlag && !table.resendAll) return 0;
  int counter = 0;
  table.listedCount = 0;
  static const int order[3] = {D3DLIGHT_DIRECTIONAL, D3DLIGHT_SPOT, D3DLIGHT_POINT};
  for (int type : order) {
    for (int slot = 0; slot < table.endIndex; slot++) {
      LightRecord* record = table.slots[slot];
      if (record == nullptr || !record->enabled || record->light.Type != type) continue;
      if (table.listedCount < LIGHT_LIST_SIZE) table.listed[table.listedCount++] = slot;
      // A light that keeps its device index and has not changed is skipped. For example, if a spot
      // light is deleted, every light after it shifts down one index and is sent again.
      if (record->deviceIndex == counter && !record->changed && !table.resendAll) {
        counter++;
        continue;
      }
      record->deviceIndex = counter;
      record->changed = 0;
      SetDeviceLight(counter, 1, &record->light);
      counter++;
    }
  }
  // Device indices that were used last time and are now past the end are switched off. Five lights
  // before and three now disables indices 3 and 4.
  for (int index = counter; index <= table.highestDevice; index++) SetLightEnableToDevice(index, 0);
  table.highestDevice = counter - 1;
  table.deviceCount = counter;
  table.changedFlag = 0;
  table.resendAll = 0;
  RenderState.statesChanged = 1;
  // The shadow-map slots' per-light flags follow the device lights.
  UpdateShadowMapShaderConstants();
  return 0;
}

int GetDeviceLightType(int index) {
  // An index out of range or a disabled device copy gives type 0.
  if (index < 0 || index >= DEVICE_LIGHT_COPIES || !DeviceLights[index].enabled) return 0;
  return DeviceLights[index].light.Type;
}
