// Vector and matrix maths, projection builders and the rectangle clip.
#include "VuViderezaMath.h"

#include "VeRavoroString.h"

namespace {

// Both bounds are exclusive: a determinant or squared length strictly between -1e-7 and 1e-7
// counts as degenerate.
const float SINGULAR_LIMIT = 1e-7f;  // determinant and squared-length limit
const float RANGE_LIMIT = 1e-4f;     // depth range, view height and sin(fov / 2)

// Written only by SetProjectionScreenSize; a zero side means the size is not known yet, and
// DefaultAspect then falls back.
int ProjectionScreenWidth = 0;
int ProjectionScreenHeight = 0;

// Any aspect of zero or above is kept as given; a negative one becomes height over width, so 640 x
// 480 gives 0.75 and 1280 x 720 gives 0.5625.
float DefaultAspect(float aspect) {
  if (aspect >= 0.0f) return aspect;
  if (ProjectionScreenWidth == 0 || ProjectionScreenHeight == 0) return 0.75f;
  return static_cast<float>(ProjectionScreenHeight) / static_cast<float>(ProjectionScreenWidth);
}

void ZeroMatrix(Matrix4* out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = 0.0f;
}

}  // namespace

void SetProjectionScreenSize(int width, int height) {
  ProjectionScreenWidth = width;
  ProjectionScreenHeight = height;
}

int CreateIdentityMatrix(Matrix4* out) {
  ZeroMatrix(out);
  out->m[0][0] = out->m[1][1] = out->m[2][2] = out->m[3][3] = 1.0f;
  return 0;
}

// Each element is row r of a dotted with column c of b. The sum is built in t and copied last, so
// out may alias a or b.
int MatrixMultiply(Matrix4* out, const Matrix4* a, const Matrix4* b) {
  if (out == nullptr) return 0;
  Matrix4 t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      t.m[r][c] = a->m[r][0] * b->m[0][c] + a->m[r][1] * b->m[1][c] + a->m[r][2] * b->m[2][c] + a->m[r][3] * b->m[3][c];
  *out = t;
  return 0;
}

void MatrixTranspose(Matrix4* out, const Matrix4* in) {
  Matrix4 t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t.m[r][c] = in->m[c][r];
  *out = t;
}

// Inverse by the Laplace expansion over complementary 2 x 2 minors. For diag(2, 2, 2, 2), s0 = c5
// = 4 and the other minors are 0, so det = 16. Then t[0][0] = 2 x 4 = 8, and 8 / 16 = 0.5.
int MatrixInverse(Matrix4* out, const Matrix4* in) {
  const float(*a)[4] = in->m;

  // 2 x 2 minors of rows 0-1 (s) and rows 2-3 (c), paired by the columns
  // they leave out.
  const float s0 = a[0][0] * a[1][1] - a[0][1] * a[1][0];
  const float s1 = a[0][0] * a[1][2] - a[0][2] * a[1][0];
  const float s2 = a[0][0] * a[1][3] - a[0][3] * a[1][0];
  const float s3 = a[0][1] * a[1][2] - a[0][2] * a[1][1];
  const float s4 = a[0][1] * a[1][3] - a[0][3] * a[1][1];
  const float s5 = a[0][2] * a[1][3] - a[0][3] * a[1][2];
  const float c0 = a[2][0] * a[3][1] - a[2][1] * a[3][0];
  const float c1 = a[2][0] * a[3][2] - a[2][2] * a[3][0];
  const float c2 = a[2][0] * a[3][3] - a[2][3] * a[3][0];
  const float c3 = a[2][1] * a[3][2] - a[2][2] * a[3][1];
  const float c4 = a[2][1] * a[3][3] - a[2][3] * a[3][1];
  const float c5 = a[2][2] * a[3][3] - a[2][3] * a[3][2];

  const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  // The limit is absolute, not relative to scale: diag(0.01, 0.01, 0.01, 0.01) has det 1e-8 and
  // returns -1.
  if (det > -SINGULAR_LIMIT && det < SINGULAR_LIMIT) return -1;

  // Adjugate (transposed cofactors) over the determinant.
  Matrix4 t;
  t.m[0][0] = a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3;
  t.m[0][1] = -a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3;
  t.m[0][2] = a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3;
  t.m[0][3] = -a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3;
  t.m[1][0] = -a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1;
  t.m[1][1] = a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1;
  t.m[1][2] = -a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1;
  t.m[1][3] = a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1;
  t.m[2][0] = a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0;
  t.m[2][1] = -a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0;
  t.m[2][2] = a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0;
  t.m[2][3] = -a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0;
  t.m[3][0] = -a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0;
  t.m[3][1] = a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0;
  t.m[3][2] = -a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0;
  t.m[3][3] = a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0;

  // One division, then sixteen multiplies. in is only read before the final copy, so out may be
  // in.
  const float inv = 1.0f / det;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t.m[r][c] *= inv;
  *out = t;
  return 0;
}

// Maps clip x and y in -1..1 to pixels and flips y so that +1 is the top. For width 640 and
// centreX 320, x = -1 goes to 0 and x = 1 goes to 640. Depth passes unchanged.
void CreateViewportMatrix(Matrix4* out, float centreX, float centreY, float width, float height) {
  ZeroMatrix(out);
  out->m[0][0] = width / 2.0f;
  out->m[1][1] = -height / 2.0f;
  out->m[2][2] = 1.0f;
  out->m[3][0] = centreX;
  out->m[3][1] = centreY;
  out->m[3][3] = 1.0f;
}

int CreatePerspectiveMatrix(Matrix4* out, float fieldOfView, float zNear, float zFar, float aspect) {
  aspect = DefaultAspect(aspect);
  float s, c;
  SinCosFloat(fieldOfView / 2.0f, &s, &c);
  if (AbsFloat(zFar - zNear) < RANGE_LIMIT || AbsFloat(s) < RANGE_LIMIT) return -1;
  // c becomes cot(fov / 2); for fov = pi / 2, sin and cos are equal, so c = 1.
  c /= s;

  ZeroMatrix(out);
  out->m[0][0] = aspect * c;
  out->m[1][1] = c;
  // m[2][3] copies view z into w. After the divide by w, zNear lands on depth 0 and zFar on 1:
  // (zFar x zFar - zNear x zFar) / (zFar - zNear) / zFar = 1.
  out->m[2][2] = zFar / (zFar - zNear);
  out->m[2][3] = 1.0f;
  out->m[3][2] = -zNear * zFar / (zFar - zNear);
  return 0;
}

int CreateOrthoMatrix(Matrix4* out, float viewHeight, float zNear, float zFar, float aspect) {
  aspect = DefaultAspect(aspect);
  // A zero view height would fill the matrix with infinities.
  if (AbsFloat(zNear - zFar) < RANGE_LIMIT || AbsFloat(viewHeight) < RANGE_LIMIT) return -1;

  ZeroMatrix(out);
  // y = +-viewHeight / 2 maps to +-1, and x is scaled further by aspect. Depth is (z - zNear) /
  // (zFar - zNear), so zNear gives 0 and zFar gives 1.
  out->m[0][0] = 2.0f * aspect / viewHeight;
  out->m[1][1] = 2.0f / viewHeight;
  out->m[2][2] = 1.0f / (zFar - zNear);
  out->m[3][2] = zNear / (zNear - zFar);
  out->m[3][3] = 1.0f;
  return 0;
}

// Requires eye to differ from target and up not to be parallel to the view direction. In either
// case a normalise divides by a zero length.
void CreateLookAtMatrix(Matrix4* out, const Vector3* eye, const Vector3* target, const Vector3* up) {
  Vector3 x, y, z;
  VectorSub(&z, target, eye);
  VectorNormalize(&z, &z);
  VectorCross(&x, up, &z);
  VectorNormalize(&x, &x);
  VectorCross(&y, &z, &x);

  // The axes go down the columns, so a point times the matrix yields its dot with each axis. Row 3
  // subtracts the eye's own dots, which moves the eye to the origin.
  out->m[0][0] = x.x;
  out->m[0][1] = y.x;
  out->m[0][2] = z.x;
  out->m[0][3] = 0.0f;
  out->m[1][0] = x.y;
  out->m[1][1] = y.y;
  out->m[1][2] = z.y;
  out->m[1][3] = 0.0f;
  out->m[2][0] = x.z;
  out->m[2][1] = y.z;
  out->m[2][2] = z.z;
  out->m[2][3] = 0.0f;
  out->m[3][0] = -VectorDot(&x, eye);
  out->m[3][1] = -VectorDot(&y, eye);
  out->m[3][2] = -VectorDot(&z, eye);
  out->m[3][3] = 1.0f;
}

void CreatePlaneFromPointNormal(Plane* out, const Vector3* point, const Vector3* normal) {
  Vector3 n;
  VectorNormalize(&n, normal);
  out->a = n.x;
  out->b = n.y;
  out->c = n.z;
  // d makes the given point satisfy the equation. For point (0, 2, 0) and normal (0, 5, 0), n =
  // (0, 1, 0) and d = -2.
  out->d = -VectorDot(&n, point);
}

void VectorSub(Vector3* out, const Vector3* a, const Vector3* b) {
  out->x = a->x - b->x;
  out->y = a->y - b->y;
  out->z = a->z - b->z;
}

float VectorDot(const Vector3* a, const Vector3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

void VectorCross(Vector3* out, const Vector3* a, const Vector3* b) {
  // Built in a temporary, so out may be a or b.
  const Vector3 t = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
  *out = t;
}

// No guard here: a zero vector divides by zero. length is taken first, so out may be in.
void VectorNormalize(Vector3* out, const Vector3* in) {
  const float length = SqrtFloat(in->x * in->x + in->y * in->y + in->z * in->z);
  out->x = in->x / length;
  out->y = in->y / length;
  out->z = in->z / length;
}

Vector3 NormalizeVectorGuarded(float x, float y, float z) {
  const float squared = x * x + y * y + z * z;
  // A squared length under 1e-7 is a length under about 3.2e-4. The marker has length sqrt 3, so
  // it cannot be mistaken for a unit result.
  if (squared < SINGULAR_LIMIT) return Vector3{-1.0f, -1.0f, -1.0f};
  const float length = SqrtFloat(squared);
  return Vector3{x / length, y / length, z / length};
}

float VectorLengthGuarded(float x, float y, float z) {
  const float squared = x * x + y * y + z * z;
  if (squared < SINGULAR_LIMIT) return 0.0f;
  return SqrtFloat(squared);
}

// The point is copied first so out may alias it. This treats w as 1 and never divides by w.
void VectorTransform(Vector3* out, const Vector3* point, const Matrix4* matrix) {
  const float(*m)[4] = matrix->m;
  const Vector3 p = *point;
  out->x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
  out->y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
  out->z = p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2];
}

void VectorTransformDirection(Vector3* out, const Vector3* vector, const Matrix4* matrix) {
  const float(*m)[4] = matrix->m;
  const Vector3 v = *vector;
  // Implicit w of 0, so row 3 (the translation) is left out, as directions need.
  out->x = v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0];
  out->y = v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1];
  out->z = v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2];
}

// Thin wrappers that return out so calls can nest.
Vector3* DrawVectorCross(Vector3* out, const Vector3* a, const Vector3* b) {
  VectorCross(out, a, b);
  return out;
}

float DrawVectorSquareLength(const Vector3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }

Vector3* DrawVectorTransform(Vector3* out, const Vector3* v, const Matrix4* m) {
  VectorTransform(out, v, m);
  return out;
}

Vector3* DrawVectorTransformNoTranslate(Vector3* out, const Vector3* v, const Matrix4* m) {
  VectorTransformDirection(out, v, m);
  return out;
}

void VectorTransform4(Vector3* outXyz, float* outW, const Vector3* point, float inW, const Matrix4* matrix) {
  const float(*m)[4] = matrix->m;
  const Vector3 p = *point;
  // w comes from column 3 and is handed back undivided. Under CreatePerspectiveMatrix, w equals
  // the view-space z.
  const float w = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + inW * m[3][3];
  outXyz->x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + inW * m[3][0];
  outXyz->y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + inW * m[3][1];
  outXyz->z = p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + inW * m[3][2];
  *outW = w;
}

int ClipRect(RECT* rect, const RECT* clip) {
  // A reversed side collapses to zero width or height at its left or top edge before clamping.
  if (rect->right < rect->left) rect->right = rect->left;
  if (rect->bottom < rect->top) rect->bottom = rect->top;

  // For rect {-10, 5, 50, 300} in clip {0, 0, 640, 480}, the result is {0, 5, 50, 300}. For {700,
  // 0, 800, 10}, both x edges become 640 and the rect is empty.
  LONG* const horizontal[2] = {&rect->left, &rect->right};
  for (LONG* edge : horizontal) {
    if (*edge < clip->left) *edge = clip->left;
    if (*edge > clip->right) *edge = clip->right;
  }
  LONG* const vertical[2] = {&rect->top, &rect->bottom};
  for (LONG* edge : vertical) {
    if (*edge < clip->top) *edge = clip->top;
    if (*edge > clip->bottom) *edge = clip->bottom;
  }
  // Always 0; emptiness is read from the rectangle itself.
  return 0;
}
