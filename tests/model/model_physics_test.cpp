// Release of a model's physics objects on real physics-library objects:
// counting subclasses write their destruction into one journal, so the
// order of every deletion can be compared with the expected one.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include <string.h>

#include <string>
#include <vector>

#include "FakeDirect3D.h"
#include "ModelRecords.h"
#include "MoDerov.h"
#include "VuViderezaDevice.h"

namespace {

// Shared by every Counted destructor and cleared in SetUp, so each test sees only its own
// deletions, in the order they happened.
std::vector<std::string> Journal;

// Forwards all arguments after the name to the physics base type. Because the destructor is marked
// override, the base destructor must be virtual, so deleting through a base pointer still writes
// the journal entry.
template <typename Base>
struct Counted : Base {
  template <typename... Args>
  Counted(const char* name, Args&&... args) : Base(std::forward<Args>(args)...), name_(name) {}
  // The name is recorded before the base destructor runs, so each entry marks the start of that
  // object's teardown.
  ~Counted() override { Journal.push_back(name_); }
  std::string name_;
};

using Shape = Counted<btSphereShape>;
using Motion = Counted<btDefaultMotionState>;
using Body = Counted<btRigidBody>;
using Object = Counted<btCollisionObject>;
using Joint = Counted<btPoint2PointConstraint>;
using Configuration = Counted<btDefaultCollisionConfiguration>;
using Dispatcher = Counted<btCollisionDispatcher>;
using Broadphase = Counted<btDbvtBroadphase>;
using Solver = Counted<btSequentialImpulseConstraintSolver>;
using World = Counted<btDiscreteDynamicsWorld>;
using PairCallback = Counted<btGhostPairCallback>;

// Builds the block in dependency order: the dispatcher needs the configuration, and the world
// needs the dispatcher, broadphase, solver and configuration. The tests expect the release to go
// the other way: pairs, world, solver, broadphase, dispatcher, configuration.
void FillBlock(PhysicsWorldBlock* block) {
  block->configuration = new Configuration("configuration");
  block->dispatcher = new Dispatcher("dispatcher", block->configuration);
  block->broadphase = new Broadphase("broadphase");
  block->solver = new Solver("solver");
  block->world = new World("world", block->dispatcher, block->broadphase, block->solver, block->configuration);
  block->pairCallback = new PairCallback("pairs");
}

// Makes a body with mass 1 and inertia (1,1,1) and adds it to the world. The motion state is
// optional and is named "<name>.motion", for example "body0.motion". The temporary string lives
// until the end of the statement, and Counted copies it into name_ before then.
btRigidBody* AddBody(btDynamicsWorld* world, const char* name, btCollisionShape* shape, bool withMotion) {
  btMotionState* motion = withMotion ? new Motion((std::string(name) + ".motion").c_str()) : nullptr;
  btRigidBody* body = new Body(name, btRigidBody::btRigidBodyConstructionInfo(1, motion, shape, btVector3(1, 1, 1)));
  world->addRigidBody(body);
  return body;
}

// Each test starts with an empty journal and registered model handle types. TearDown unregisters
// them even when a test fails.
class ModelPhysicsTest : public ::testing::Test {
 protected:
  test_support::FakeDirect3D fake;
  void SetUp() override {
    Journal.clear();
    DeviceLayer.hardware = 1;
    ASSERT_EQ(0, SetupModelHandleTypes());
  }
  void TearDown() override { ShutdownModelHandleTypes(); }
};

// The copy owns two bodies and three joints that link them. Deleting its handle must free the
// entries' shapes first, then constraints from the last to the first, then each body's motion
// state just before its body, also from the last, and finally the world block in reverse build
// order.
TEST_F(ModelPhysicsTest, ConstraintsThenBodiesFromTheLastThenTheWorldBlockFromItsEnd) {
  test_support::BaseLayout layout;
  layout.rigidBodies = 2;
  layout.joints = 3;
  const int base = test_support::MakeModelBase(layout);
  const int copy = test_support::MakeModel(base);
  ModelRecord* model = GetModelRecord(copy, 0);
  FillBlock(&model->physics);
  btDynamicsWorld* world = model->physics.world;
  for (int i = 0; i < 2; i++) model->rigidBodies[i].shape = new Shape(i == 0 ? "shape0" : "shape1", 1.0f);
  btRigidBody* a = AddBody(world, "body0", model->rigidBodies[0].shape, true);
  btRigidBody* b = AddBody(world, "body1", model->rigidBodies[1].shape, true);
  model->rigidBodies[0].body = a;
  model->rigidBodies[0].motionState = a->getMotionState();
  model->rigidBodies[1].body = b;
  model->rigidBodies[1].motionState = b->getMotionState();
  const char* names[] = {"joint0", "joint1", "joint2"};
  for (int i = 0; i < 3; i++) {
    // Only the pivots change with i, which gives three separate constraints. Each is registered
    // with the world and stored in its joint entry.
    btTypedConstraint* joint = new Joint(names[i], *a, *b, btVector3(0, i, 0), btVector3(0, 0, i));
    world->addConstraint(joint);
    model->joints[i].constraint = joint;
  }

  ASSERT_EQ(0, DeleteHandle(copy));
  const std::vector<std::string> expected = {
      "shape0",       "shape1",                           // the entries' own shapes first
      "joint2",       "joint1", "joint0",                 // constraints, last to first
      "body1.motion", "body1",  "body0.motion", "body0",  // bodies, last to first
      "pairs",        "world",  "solver",       "broadphase", "dispatcher", "configuration"};
  EXPECT_EQ(expected, Journal);
  // The base is deleted only to clean up; its result is not checked.
  DeleteHandle(base);
}

// After an explicit release, every entry pointer is null and the block matches a zero-initialized
// one. Later releases therefore find nothing to delete.
TEST_F(ModelPhysicsTest, EntriesAreClearedAndASecondReleaseDeletesNothing) {
  test_support::BaseLayout layout;
  layout.rigidBodies = 1;
  const int base = test_support::MakeModelBase(layout);
  const int copy = test_support::MakeModel(base);
  ModelRecord* model = GetModelRecord(copy, 0);
  FillBlock(&model->physics);
  model->rigidBodies[0].shape = new Shape("shape0", 1.0f);
  // A body without a motion state and a plain collision object.
  btRigidBody* body = AddBody(model->physics.world, "body0", model->rigidBodies[0].shape, false);
  model->rigidBodies[0].body = body;
  // The plain object shares shape0 with the body. The expected order puts it ahead of body0 and
  // still frees shape0 first of all.
  btCollisionObject* plain = new Object("plain");
  plain->setCollisionShape(model->rigidBodies[0].shape);
  model->physics.world->addCollisionObject(plain);

  EXPECT_EQ(0, TerminateModelInstancePhysics(model));
  const std::vector<std::string> expected = {"shape0", "plain",      "body0",      "pairs",        "world",
                                             "solver", "broadphase", "dispatcher", "configuration"};
  EXPECT_EQ(expected, Journal);
  EXPECT_EQ(nullptr, model->rigidBodies[0].shape);
  EXPECT_EQ(nullptr, model->rigidBodies[0].body);
  EXPECT_EQ(nullptr, model->rigidBodies[0].motionState);
  const PhysicsWorldBlock empty = {};
  EXPECT_EQ(0, memcmp(&empty, &model->physics, sizeof empty));

  Journal.clear();
  EXPECT_EQ(0, TerminateModelInstancePhysics(model));
  // The emptied block has no world, and DeletePhysicsWorld returns -1 for it.
  EXPECT_EQ(-1, DeletePhysicsWorld(&model->physics));
  EXPECT_TRUE(Journal.empty());
  ASSERT_EQ(0, DeleteHandle(copy)) << "the delete callback runs the release a third time";
  EXPECT_TRUE(Journal.empty());
  DeleteHandle(base);
}

// The world and broadphase are deleted before the journal is cleared, so their entries do not
// show. The release must still free the four objects that remain and zero the whole block, even
// though it reports -1.
TEST_F(ModelPhysicsTest, ABlockWithoutAWorldStillGivesBackItsOtherObjects) {
  PhysicsWorldBlock block = {};
  FillBlock(&block);
  delete block.world;  // a world that was never made
  block.world = nullptr;
  delete block.broadphase;
  block.broadphase = nullptr;
  Journal.clear();
  // Only the shape is set, so the release has a single object to delete.
  ModelRigidBodyEntry entry = {new Shape("shape", 1.0f), nullptr, 0, 0, nullptr};
  EXPECT_EQ(0, ReleaseModelRigidBodyPhysics(&entry));
  ModelJointEntry joint = {};
  EXPECT_EQ(0, ReleaseModelJointPhysics(&joint));
  EXPECT_EQ(-1, DeletePhysicsWorld(&block));
  const std::vector<std::string> expected = {"shape", "pairs", "solver", "dispatcher", "configuration"};
  EXPECT_EQ(expected, Journal);
  const PhysicsWorldBlock empty = {};
  EXPECT_EQ(0, memcmp(&empty, &block, sizeof empty));
}

// The base has joints but no rigid bodies. The copy holds the block's pointers and a joint pointer
// that does not point to a constraint.
TEST_F(ModelPhysicsTest, ACopyOfABaseWithoutRigidBodiesNeverReachesThePhysics) {
  test_support::BaseLayout layout;
  layout.joints = 1;
  const int base = test_support::MakeModelBase(layout);
  const int copy = test_support::MakeModel(base);
  ModelRecord* model = GetModelRecord(copy, 0);
  PhysicsWorldBlock block = {};
  FillBlock(&block);
  model->physics = block;
  model->joints[0].constraint = reinterpret_cast<btTypedConstraint*>(&block);  // would be cleared
  ASSERT_EQ(0, DeleteHandle(copy));
  // Nothing was destroyed, so the copy's deletion never touched its physics.
  EXPECT_TRUE(Journal.empty());
  DeletePhysicsWorld(&block);
  // Six objects: configuration, dispatcher, broadphase, solver, world and pairs, all still alive
  // until this call.
  EXPECT_EQ(6u, Journal.size());
  DeleteHandle(base);
}

}  // namespace
