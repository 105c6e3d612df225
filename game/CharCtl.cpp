/*
 * Builds, runs and tears down the play scene's character controllers, and holds the hit geometry
 * they share. The constructor creates the controllers and publishes three of them in globals. Init
 * must then give every controller the messenger set before Update runs. Update moves every
 * controller before any collision pass, so hits use this frame's positions. UpdateHitBoxCorners
 * fills a box character's corner arrays, which HitCircleVsBox and TestBulletHit read as four x, y
 * pairs in px.
 */
#include "CharCtl.h"

#include <math.h>
#include <new>

#include "Bullet.h"
#include "BulletPtn.h"
#include "DrawCtl.h"
#include "GameMain.h"
#include "Item.h"
#include "Player.h"

// While this is null, CreateCharControllers leaves EnemyCtl null, and every pass that needs
// enemies is skipped.
CEnemyCtlBase* (*EnemyCtlFactory)(CScreenMessenger* screen) = nullptr;

namespace {


double Cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }
double Dot(double ax, double ay, double bx, double by) { return ax * bx + ay * by; }

// The angle at corner i from its edge toward corner i+1 to the point, in
// (-pi, pi]; 0..pi/2 on the inner side of both edges meeting there.
double CornerAngle(const double* c, int from, int to, double px, double py) {
  double ex = c[to * 2] - c[from * 2], ey = c[to * 2 + 1] - c[from * 2 + 1];
  double dx = px - c[from * 2], dy = py - c[from * 2 + 1];
  return atan2(Cross(ex, ey, dx, dy), Dot(ex, ey, dx, dy));
}

template <typename T>
void DiscardController(T*& ctl) {
  // A null controller is left as it is, so the destructor can pass in controllers that were never
  // made.
  if (ctl == nullptr) return;
  ctl->Destroy();
  delete ctl;
  ctl = nullptr;
}

}  // namespace

// --------------------------------------------------------------- geometry

void CBaseChar::UpdateHitBoxCorners() {
  // Circle-shaped characters have no corners, so their arrays are not written.
  if (Shape != CHAR_SHAPE_BOX) return;
  // These are integer halves: a width of 5 gives w2 = 2.
  int w2 = BoxWidth / 2, h2 = BoxHeight / 2;
  if (KindWord == CHAR_KIND_ENEMY) {
    // The centre is the position cut to whole px, so enemy corners ignore the fraction in PxX and
    // PxY.
    double cx = static_cast<int>(PxX), cy = static_cast<int>(PxY);
    // The formulas below rotate by -t, which is Angle - 3π/2. At Angle = 3π/2, t is 0, and the
    // corners sit axis-aligned at (-w2,-h2), (w2,-h2), (w2,h2), (-w2,h2) around the centre.
    double t = 3 * PI / 2 - Angle;
    double ct = cos(t), st = sin(t);
    const int local[4][2] = {{-w2, -h2}, {w2, -h2}, {w2, h2}, {-w2, h2}};
    for (int i = 0; i < 4; ++i) {
      double u = local[i][0], v = local[i][1];
      BoxCorner[i * 2] = u * ct + v * st + cx;
      BoxCorner[i * 2 + 1] = v * ct - u * st + cy;
    }
    return;
  }
  // Any other box character is a strip that starts at PxX, PxY and runs BoxHeight px along Angle,
  // w2 px to each side of its axis. LaserCorner holds the full strip, and BoxCorner holds the
  // strip scaled by Scale about its middle.
  double a = Angle, h = BoxHeight, k = Scale;
  double sideX = cos(a + PI / 2), sideY = sin(a + PI / 2);    // toward corner 1
  double otherX = cos(a - PI / 2), otherY = sin(a - PI / 2);  // toward corner 2
  double alongX = cos(a), alongY = sin(a);
  double l1x = PxX + w2 * sideX, l1y = PxY + w2 * sideY;
  double l2x = PxX + w2 * otherX, l2y = PxY + w2 * otherY;
  LaserCorner[0] = l1x;
  LaserCorner[1] = l1y;
  LaserCorner[2] = l2x;
  LaserCorner[3] = l2y;
  LaserCorner[4] = l2x + h * alongX;
  LaserCorner[5] = l2y + h * alongY;
  LaserCorner[6] = l1x + h * alongX;
  LaserCorner[7] = l1y + h * alongY;
  // m centres the scaled strip along its length. With h = 100 and k = 0.5, m = 0.25, so BoxCorner
  // runs from 25 to 75 px along Angle.
  double m = (1 - k) / 2;
  double c1x = PxX + k * w2 * sideX + m * h * alongX, c1y = PxY + k * w2 * sideY + m * h * alongY;
  double c2x = PxX + k * w2 * otherX + m * h * alongX, c2y = PxY + k * w2 * otherY + m * h * alongY;
  BoxCorner[0] = c1x;
  BoxCorner[1] = c1y;
  BoxCorner[2] = c2x;
  BoxCorner[3] = c2y;
  BoxCorner[4] = c2x + k * h * alongX;
  BoxCorner[5] = c2y + k * h * alongY;
  BoxCorner[6] = c1x + k * h * alongX;
  BoxCorner[7] = c1y + k * h * alongY;
}

bool HitCircleVsBox(double cx, double cy, double r, const double corners[8]) {
  if (corners == nullptr) return false;
  for (int i = 0; i < 4; ++i) {
    double dx = corners[i * 2] - cx, dy = corners[i * 2 + 1] - cy;
    if (dx * dx + dy * dy < r * r) return true;
  }
  // A box collapsed to a line or a point has no inside (atan2(0, 0) would
  // put every point in it).
  bool flat = (corners[2] == corners[0] && corners[3] == corners[1]) ||
              (corners[6] == corners[4] && corners[7] == corners[5]);
  // The centre must lie within the right angle at corner 0 and within the one at the opposite
  // corner 2. For corners (0,0), (10,0), (10,10), (0,10) and centre (5,5), alpha and beta are both
  // π/4, so the centre is inside.
  double alpha = CornerAngle(corners, 0, 1, cx, cy);
  double beta = CornerAngle(corners, 2, 3, cx, cy);
  if (!flat && alpha >= 0 && alpha <= PI / 2 && beta >= 0 && beta <= PI / 2) return true;
  // t is where the nearest point lies along the edge, clamped to 0..1. A zero-length edge uses its
  // start corner.
  for (int i = 0; i < 4; ++i) {
    int j = (i + 1) % 4;
    double ax = corners[i * 2], ay = corners[i * 2 + 1];
    double ex = corners[j * 2] - ax, ey = corners[j * 2 + 1] - ay;
    double length2 = ex * ex + ey * ey;
    double t = length2 > 0 ? Dot(cx - ax, cy - ay, ex, ey) / length2 : 0;
    if (t < 0) t = 0;
    if (t > 1) t = 1;
    double nx = ax + t * ex - cx, ny = ay + t * ey - cy;
    if (nx * nx + ny * ny < r * r) return true;
  }
  return false;
}

int TestBulletHit(const CBaseChar* bullet, int querierKind, int x, int y, const double* corners, int radius,
                  int querierShape) {
  if (bullet->KindWord == CHAR_KIND_PLAYER_BULLET &&
      (querierKind == CHAR_KIND_PLAYER || querierKind == CHAR_KIND_SPECIAL))
    return 0;
  if (bullet->KindWord == CHAR_KIND_ENEMY_BULLET && querierKind == CHAR_KIND_ENEMY) return 0;

  bool hit = false;
  if (bullet->Shape == CHAR_SHAPE_CIRCLE && querierShape == CHAR_SHAPE_CIRCLE) {
    // Bullet X and Y are in thousandths of a px, while the querier's x and y are already in px.
    double bx = bullet->X / 1000.0, by = bullet->Y / 1000.0;
    int reach = bullet->Radius + radius;
    // A summed radius of 0 or less is a miss. Returning here also keeps step / reach below from
    // dividing by zero.
    if (reach <= 0) return 0;
    double r2 = static_cast<double>(reach) * reach;
    // Speed uses the same thousandths, so step is the frame's move in whole px.
    int step = bullet->Speed / 1000;
    if (step <= reach) {
      double dx = bx - x, dy = by - y;
      hit = dx * dx + dy * dy < r2;
    } else {
      // Sample the last move back from one step behind, R apart.
      double a = bullet->Angle;
      double px = bx + step * cos(a + PI), py = by + step * sin(a + PI);
      // Samples start one step behind and move forward reach px at a time. With step 25 and reach
      // 10 there are 2 samples, 25 and 15 px behind the bullet.
      int samples = step / reach;
      for (int i = 0; i < samples && !hit; ++i) {
        double dx = px - x, dy = py - y;
        hit = dx * dx + dy * dy < r2;
        px += reach * cos(a);
        py += reach * sin(a);
      }
    }
  } else if (bullet->Shape == CHAR_SHAPE_CIRCLE) {
    if (corners == nullptr) return 0;
    int bx = 0, by = 0;
    // This uses the bullet's whole-px position and the bullet's radius; the querier's radius plays
    // no part.
    bullet->GetPositionPx(&bx, &by);
    hit = HitCircleVsBox(bx, by, bullet->Radius, corners);
  } else if (querierShape == CHAR_SHAPE_CIRCLE) {
    hit = HitCircleVsBox(x, y, radius, bullet->BoxCorner);
  }
  // A box against a box goes through no branch, so it returns 0.
  return hit ? bullet->Attack : 0;
}

// --------------------------------------------------------------- CCharCtl

CCharCtl::CCharCtl(int sceneId, CScreenMessenger* screen)
    : PlayerCtl(nullptr), EnemyCtl(nullptr), BulletPtnCtl(nullptr), BulletCtl(nullptr), ItemCtl(nullptr), Messengers() {
  CreateCharControllers(sceneId, screen);
}

void CCharCtl::CreateCharControllers(int sceneId, CScreenMessenger* screen) {
  if (sceneId != SCENE_ID_PLAY) return;
  // nothrow new: if allocation fails, that controller stays null and its global is not published.
  // Every later pass checks for null.
  PlayerCtl = new (std::nothrow) CPlayerCtl(screen);
  if (PlayerCtl != nullptr) PlayerMessengerPtr = PlayerCtl;
  BulletPtnCtl = new (std::nothrow) CBulletPtnCtl(screen);
  BulletCtl = new (std::nothrow) CBulletCtl(screen);
  if (BulletCtl != nullptr) BulletMessengerPtr = BulletCtl;
  if (EnemyCtlFactory != nullptr) EnemyCtl = EnemyCtlFactory(screen);
  ItemCtl = new (std::nothrow) CItemCtl(screen);
  if (ItemCtl != nullptr) ItemMessengerPtr = ItemCtl;

  Messengers.Player = PlayerCtl;
  Messengers.BulletPtn = BulletPtnCtl;
  Messengers.Bullet = BulletCtl;
  Messengers.Enemy = EnemyCtl;
  Messengers.Item = ItemCtl;
}

CCharCtl::~CCharCtl() {
  // The published faces must not outlive their controllers.
  if (PlayerCtl != nullptr && PlayerMessengerPtr == PlayerCtl) PlayerMessengerPtr = nullptr;
  if (BulletCtl != nullptr && BulletMessengerPtr == BulletCtl) BulletMessengerPtr = nullptr;
  if (ItemCtl != nullptr && ItemMessengerPtr == ItemCtl) ItemMessengerPtr = nullptr;
  DiscardController(PlayerCtl);
  DiscardController(EnemyCtl);
  DiscardController(BulletPtnCtl);
  DiscardController(BulletCtl);
  DiscardController(ItemCtl);
}

void CCharCtl::Init() {
  if (PlayerCtl != nullptr) PlayerCtl->SetUp(Messengers);
  if (EnemyCtl != nullptr) EnemyCtl->SetMessengers(Messengers);
  if (ItemCtl != nullptr) ItemCtl->SetMessengers(Messengers);
  if (BulletPtnCtl != nullptr) BulletPtnCtl->SetMessengers(Messengers);
  if (BulletCtl != nullptr) BulletCtl->SetMessengers(Messengers);
}

void CCharCtl::Update() {
  if (PlayerCtl != nullptr) PlayerCtl->Update();
  if (EnemyCtl != nullptr) EnemyCtl->Update();
  if (BulletPtnCtl != nullptr) BulletPtnCtl->Update();
  if (BulletCtl != nullptr) BulletCtl->Update();
  if (ItemCtl != nullptr) ItemCtl->Update();

  // Collisions run only after all five updates: the player against bullets and enemies, enemies
  // against bullets, then item pick-up.
  if (PlayerCtl != nullptr && BulletCtl != nullptr) PlayerCtl->TakeHitsFrom(BulletCtl);
  if (PlayerCtl != nullptr && EnemyCtl != nullptr) PlayerCtl->TakeHitsFrom(EnemyCtl);
  if (EnemyCtl != nullptr && BulletCtl != nullptr) EnemyCtl->TakeHitsFrom(BulletCtl);
  if (ItemCtl != nullptr && PlayerCtl != nullptr) ItemCtl->CheckPickUpBy(PlayerCtl);
}

void CCharCtl::Draw() {
  if (PlayerCtl != nullptr) PlayerCtl->Draw();
  if (EnemyCtl != nullptr) EnemyCtl->Draw();
  if (BulletPtnCtl != nullptr) BulletPtnCtl->Draw();
  if (BulletCtl != nullptr) {
    BulletCtl->Draw();
    // With the debug display on, the live bullet count is queued as text on layer 12 at (20, 200).
    if (DebugTaskInstance.DebugDisplayFlag == 1) {
      char text[DRAW_TEXT_BUFFER_SIZE];
      FormatDrawText(text, "bullet num:%d", BulletCtl->Count());
      QueueText(12, text, 20, 200, 0, 1, 0);
    }
  }
  if (ItemCtl != nullptr) ItemCtl->Draw();
}
