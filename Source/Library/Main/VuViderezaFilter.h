// Graphic filters and blends: the entry (validation, clipping, passes), the
// filter draw state and work targets, the shader pass (filter shaders by
// name, the filter quad), the software frame over ARGB8 images and the
// families of every filter and blend type.
#ifndef VUVIDEREZA_FILTER_H
#define VUVIDEREZA_FILTER_H

#include <windows.h>
#include <d3d9.h>

#include "ReReziRader.h"

enum {
  FILTER_MONO = 0,
  FILTER_GAUSS = 1,
  FILTER_DOWN_SCALE = 2,
  FILTER_BRIGHT_CLIP = 3,
  FILTER_HSB = 4,
  FILTER_INVERT = 5,
  FILTER_LEVEL = 6,
  FILTER_TWO_COLOR = 7,
  FILTER_GRADIENT_MAP = 8,
  FILTER_PREMUL_ALPHA = 9,
  FILTER_INTERP_ALPHA = 10,
  FILTER_TYPES = 11,
  GRAPH_BLEND_RGBA_MIX = 1,
  GRAPH_BLEND_TYPES = 17,
  GRAPH_FILTER_MAX_ARGS = 8,
  FILTER_USED_WORK_GRAPHS = 8,  // work render targets the filters note for their release
  // Mode bits of the work-target helpers: the pass draws into a work target
  // (the work flag, or a pass before the last); it uses the second slot.
  FILTER_MODE_WORK = 1,
  FILTER_MODE_SECOND_SLOT = 2,
  FILTER_SAVED_TARGETS = 16,  // render-target indices a filter pass saves
};

// The packed arguments of a type, in the order of its table (ints).
struct GraphFilterArgs {
  int count;
  int v[GRAPH_FILTER_MAX_ARGS];
};

struct GraphFilterInfo {
  int isBlend;
  int type;
  int source;
  int blendGraph;
  int target;
  float blendRatio;  // 0..1
  int pass;
  int x1, y1, x2, y2;
  int blendX, blendY;
  int useBlendPosition;
  int destX, destY;
  int outWidth, outHeight;
  BaseImageRecord sourceImage, blendImage, outputImage;
};

// What the filter passes change, saved and restored around them.
struct FilterDrawSave {
  IDirect3DSurface9* renderTargets[FILTER_SAVED_TARGETS];
  IDirect3DSurface9* depthSurface;
  int blendMode, blendParam;
  int samplingMode;
  int alphaTestMode, alphaTestRef;
  int fogEnable;
  BOOL fogSwitch;  // the model shaders' fog switch (vertex bool 3) before the pass
};

// The start-up self-test's result: 1 when the filter shaders give exact
// results (0 at every graphics start, and while the test runs). Without it
// every filter renders through a work target.
extern int FilterShadersExact;

int ApplyGraphFilter(int graphic, int type, const GraphFilterArgs& args);
// One filter or blend: the source rectangle (x2, y2 exclusive) into dest at
// (destX, destY); a blend mixes in the blend graphic by blendRatio
// (0..255), read at (blendX, blendY) with useBlendPosition (without it the
// shader path stretches the whole blend graphic; software reads one to one
// from (blendX, blendY) either way).
struct GraphFilterRequest {
  int isBlend = 0;
  int source = -1, blendGraph = -1, dest = -1;
  int blendRatio = 0;
  int type = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int blendX = 0, blendY = 0;
  int useBlendPosition = 0;
  int destX = 0, destY = 0;
};
int ApplyGraphFilterOrBlend(const GraphFilterRequest& request, const GraphFilterArgs& args);
// Passes per type (filters, then blends) and the types' own work flags.
int GraphFilterPassCount(int isBlend, int type, const GraphFilterArgs& args);

// Saves what a filter pass changes and sets the neutral pass state (blend
// mode 14, bilinear sampling, no alpha test, fog and depth surface): the
// result of the last device call. EndFilterDrawState puts it back: 0.
int BeginFilterDrawState(FilterDrawSave* save);
int EndFilterDrawState(FilterDrawSave* save);
// Where a shader pass draws: filter->source and filter->target are the
// caller's, filter->pass the pass. The destination as it is, or a work
// render target of its format and size (GetWorkRenderTargetGraph; a work
// shadow map for a shadow map) when it is no render target, is the source
// itself (sameFlag) or mode asks for one; on the first pass a source in
// several textures is copied into the other work slot and returned as the
// source. 0, or -1 for a dead handle or no work target.
int PrepareFilterWorkTargets(GraphFilterInfo* filter, int mode, int sameFlag, int* sourceOut, int* destOut);
// The result's rectangle (the output size at the destination position)
// copied into filter->target when the result is not it: 0, or -1 when the
// copy fails.
int CopyFilterResultToDestination(GraphFilterInfo* filter, int mode, int result);
// The entry's pass-target choice: PrepareFilterWorkTargets for pass
// filter->pass of `passes` with the work flag; *input becomes the source
// copy on the first pass. 0 / -1.
int ChooseFilterPassTarget(GraphFilterInfo* filter, int passes, int work, int* input, int* target);
// The entry's last step: nothing after a family failure, in software or
// when the last pass drew into the destination; else the copy. 0 / -1.
int CopyFilterResultToDest(GraphFilterInfo* filter, int last, int work, int familyResult);
// Deletes the work render targets and shadow maps the filters used.
void ReleaseFilterWorkTargets();

// Shader pass: the filter shader of the archive by file name (a handle, or
// -1), made at once (flag 0) or by a loading job (flag 1); every family
// passes 0, as its quad is drawn straight after. DrawFilterQuad: its float
// constants and one quad from the pass source into the pass target;
// divisor 1, 2, 4 or 8.
int LoadFilterShaderByName(const char* name, int flag);
int DrawFilterQuad(GraphFilterInfo* info, int shader, const float* constants, int constantCount, int stage1,
                   int divisor);
// The device state of a filter quad (DrawFilterQuad passes 0, 0, 1, 1):
// the per-draw state of flag word 0x3500 | flags, constant sets 0 and 1
// with constantSets, the user-shader textures of the stages, blending and
// the alpha test off, no vertex shader unless a declaration index (>= 0)
// and a live user vertex shader are given, the user pixel shader: the
// result of setting that shader (-1 when it is not a live pixel shader).
int SetupFilterDrawState(int flags, int declaration, int pretransformed, int constantSets);
// Software frame: reads the pass source rectangle, a blend's rectangle of
// the same size at the blend position (-1 when it leaves the blend
// graphic) and the output image (blank, or the destination's pixels) into
// ARGB8 images; EndSoftwareFilter writes the output into the target and
// frees them.
int BeginSoftwareFilter(GraphFilterInfo* info, int blankOutput, int outWidth, int outHeight);
int EndSoftwareFilter(GraphFilterInfo* info);

// Families: 0, or -1 on refusal or failure.
int FilterMono(GraphFilterInfo* info, float cb, float cr);
int FilterGauss(GraphFilterInfo* info, int pixelWidth, float strength);
int FilterDownScale(GraphFilterInfo* info, int divisor);
int FilterBrightClip(GraphFilterInfo* info, int compare, float threshold, int fill, const float* fillColor);
int FilterHsb(GraphFilterInfo* info, int hueMode, float hue, float saturation, float brightness);
int FilterInvert(GraphFilterInfo* info);
int FilterLevel(GraphFilterInfo* info, float minimum, float maximum, float gamma, float outMinimum, float outMaximum);
int FilterTwoColor(GraphFilterInfo* info, float threshold, const float* dark, const float* bright);
int FilterGradientMap(GraphFilterInfo* info, int gradient, int reverse);
int FilterPremultipliedAlpha(GraphFilterInfo* info);
int FilterInterpolatedAlpha(GraphFilterInfo* info);
int BlendGraphBasic(GraphFilterInfo* info);
int BlendRgbaMix(GraphFilterInfo* info, int red, int green, int blue, int alpha);
// The RGBA-mix shader a selector set uses after normalisation: a table
// entry (0..255, name empty) or a file name with its handle slot (0..3:
// red, green and blue in place by the alpha selector - 4; 4..15: one
// channel in all three colours, alpha selector + 4 x colour selector, both
// after normalisation); swap 1 when source and blend trade places. -1 for a
// selector outside 0..7.
enum { RGBA_MIX_NAME_BYTES = 48 };
struct RgbaMixChoice {
  int red, green, blue, alpha;     // selectors, normalised by the choice
  int entry;                       // table entry, or -1
  char name[RGBA_MIX_NAME_BYTES];  // file name without an entry
  int swap;
  int fileSlot = -1;  // -1 without a formatted file
};
int ChooseRgbaMixShader(RgbaMixChoice* choice);

#endif  // VUVIDEREZA_FILTER_H
