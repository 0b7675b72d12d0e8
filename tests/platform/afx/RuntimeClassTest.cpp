// Run-time class records through a small hierarchy: what the records say, IsKindOf, creation by
// record and by name, registration while a module is loaded, the downcasts and ASSERT.
#include <afx.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/Fatal.h"

namespace {

// Builds a small class tree under CObject and reads its run-time class records. The DECLARE macros
// give a class its static record, and the IMPLEMENT macros fill it in, point it at the base's
// record and register it by name. The DYNAMIC pair gives the record alone; the DYNCREATE pair adds
// the function that CreateObject needs. IsKindOf and the downcasts work by walking from record to
// base record. Tests that fail a check on purpose hold a CVerifierCapture, so the stop can be
// read.
class CTestShape : public CObject {
  DECLARE_DYNAMIC(CTestShape)
 public:
  CTestShape() = default;
};
IMPLEMENT_DYNAMIC(CTestShape, CObject)

class CTestCircle : public CTestShape {
  DECLARE_DYNCREATE(CTestCircle)
 public:
  int m_nRadius = 7;

 protected:
  CTestCircle() = default;  // creation by record reaches a protected constructor
};
IMPLEMENT_DYNCREATE(CTestCircle, CTestShape)

class CTestRing : public CTestCircle {
  DECLARE_DYNCREATE(CTestRing)
 public:
  int m_nHole = 3;
  // Makes a ring clearly larger than a circle, so a record that carried the base's size would fail
  // the m_nObjectSize check.
  char m_padding[40] = {};
};
IMPLEMENT_DYNCREATE(CTestRing, CTestCircle)

// CObject is not the first base, so a cast from CObject* must move the pointer.
struct CTag {
  virtual ~CTag() = default;
  // A known value to read after a downcast: a pointer that was not moved would be unlikely to find
  // 99 here.
  int m_nTag = 99;
};
class CTestTagged : public CTag, public CObject {
  DECLARE_DYNCREATE(CTestTagged)
};
IMPLEMENT_DYNCREATE(CTestTagged, CObject)

// A class without a record of its own reports its nearest recorded base.
class CTestPlain : public CTestShape {};

TEST(RuntimeClass, RecordsDescribeTheClassAndItsBases) {
  const CRuntimeClass* pRing = RUNTIME_CLASS(CTestRing);
  EXPECT_STREQ(pRing->m_lpszClassName, "CTestRing");
  EXPECT_EQ(pRing->m_nObjectSize, static_cast<int>(sizeof(CTestRing)));
  // 0xFFFF is the schema of a class without serialization support, which is also why
  // IsSerializable gives FALSE below.
  EXPECT_EQ(pRing->m_wSchema, 0xFFFFu);
  EXPECT_EQ(pRing->m_pBaseClass, RUNTIME_CLASS(CTestCircle));
  EXPECT_EQ(pRing->m_pBaseClass->m_pBaseClass, RUNTIME_CLASS(CTestShape));
  EXPECT_EQ(RUNTIME_CLASS(CTestShape)->m_pBaseClass, RUNTIME_CLASS(CObject));
  EXPECT_EQ(RUNTIME_CLASS(CObject)->m_pBaseClass, nullptr);
  EXPECT_STREQ(RUNTIME_CLASS(CObject)->m_lpszClassName, "CObject");

  CTestPlain plain;
  EXPECT_EQ(plain.GetRuntimeClass(), RUNTIME_CLASS(CTestShape));
  EXPECT_FALSE(plain.IsSerializable());
}

TEST(RuntimeClass, IsKindOfFollowsTheBaseChain) {
  CTestShape shape;
  // The circle's constructor is protected, so its record is the way to make one here. CreateObject
  // returns an object made with new, and the unique_ptr takes ownership; CObject's virtual
  // destructor lets it be deleted through the base pointer.
  std::unique_ptr<CObject> circle(RUNTIME_CLASS(CTestCircle)->CreateObject());
  std::unique_ptr<CObject> ring(RUNTIME_CLASS(CTestRing)->CreateObject());
  std::unique_ptr<CObject> tagged(RUNTIME_CLASS(CTestTagged)->CreateObject());
  struct {
    const CObject* pObject;
    CRuntimeClass* pClass;
    BOOL bExpected;
  } const cases[] = {
      {&shape, RUNTIME_CLASS(CObject), TRUE},      {&shape, RUNTIME_CLASS(CTestShape), TRUE},
      {&shape, RUNTIME_CLASS(CTestCircle), FALSE}, {ring.get(), RUNTIME_CLASS(CTestRing), TRUE},
      {ring.get(), RUNTIME_CLASS(CTestShape), TRUE}, {circle.get(), RUNTIME_CLASS(CTestRing), FALSE},
      {tagged.get(), RUNTIME_CLASS(CTestShape), FALSE}, {tagged.get(), RUNTIME_CLASS(CObject), TRUE},
      {&shape, nullptr, FALSE},
  };
  // The objects without a match matter as much as the others: a circle is not a ring, a tagged
  // object shares only CObject with the shapes, and a null class gives FALSE.
  for (const auto& c : cases) {
    EXPECT_EQ(c.pObject->IsKindOf(c.pClass), c.bExpected)
        << c.pObject->GetRuntimeClass()->m_lpszClassName << " kind of "
        << (c.pClass != nullptr ? c.pClass->m_lpszClassName : "null");
  }
}

TEST(RuntimeClass, CreatesObjectsByRecordAndByName) {
  std::unique_ptr<CObject> ring(RUNTIME_CLASS(CTestRing)->CreateObject());
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->GetRuntimeClass(), RUNTIME_CLASS(CTestRing));
  // A plain static_cast is enough because CObject is the first base all the way down to CTestRing;
  // CTestTagged needs its downcast macro.
  CTestRing* pRing = static_cast<CTestRing*>(ring.get());
  EXPECT_EQ(pRing->m_nRadius, 7);  // the constructors ran
  EXPECT_EQ(pRing->m_nHole, 3);

  EXPECT_EQ(CRuntimeClass::FromName("CTestCircle"), RUNTIME_CLASS(CTestCircle));
  EXPECT_EQ(CRuntimeClass::FromName("CObject"), RUNTIME_CLASS(CObject));
  std::unique_ptr<CObject> circle(CRuntimeClass::CreateObject("CTestCircle"));
  ASSERT_NE(circle, nullptr);
  EXPECT_EQ(circle->GetRuntimeClass(), RUNTIME_CLASS(CTestCircle));

  // Classes without dynamic creation, unknown names and names in another case give nothing.
  EXPECT_EQ(RUNTIME_CLASS(CTestShape)->CreateObject(), nullptr);
  EXPECT_EQ(RUNTIME_CLASS(CObject)->CreateObject(), nullptr);
  EXPECT_EQ(CRuntimeClass::CreateObject("CTestShape"), nullptr);
  EXPECT_EQ(CRuntimeClass::FromName("CTestNothing"), nullptr);
  EXPECT_EQ(CRuntimeClass::FromName("ctestcircle"), nullptr);
  EXPECT_EQ(CRuntimeClass::FromName(nullptr), nullptr);
}

// Records come and go with their module: unlinking one must keep the others findable.
TEST(RuntimeClass, RegistrationLastsWhileTheRecordIsLinked) {
  // The records are filled in by hand: name, size, schema, creating function, base record and link
  // to the next record. They are declared before their AFX_CLASSINIT objects so that they outlive
  // the registration that points to them.
  CRuntimeClass first = {"CTestFirst", 8, 0xFFFF, nullptr, RUNTIME_CLASS(CObject), nullptr};
  CRuntimeClass second = {"CTestSecond", 8, 0xFFFF, nullptr, RUNTIME_CLASS(CObject), nullptr};
  // Held by pointer so that reset can end this registration at a chosen moment. It is made before
  // firstInit and outlasts it, so the newer record is unlinked first and the older one after it.
  auto pSecondInit = std::make_unique<AFX_CLASSINIT>(&second);
  {
    AFX_CLASSINIT firstInit(&first);
    EXPECT_EQ(CRuntimeClass::FromName("CTestFirst"), &first);
    EXPECT_EQ(CRuntimeClass::FromName("CTestSecond"), &second);
  }
  EXPECT_EQ(CRuntimeClass::FromName("CTestFirst"), nullptr);
  EXPECT_EQ(CRuntimeClass::FromName("CTestSecond"), &second);
  EXPECT_EQ(CRuntimeClass::FromName("CTestRing"), RUNTIME_CLASS(CTestRing));
  pSecondInit.reset();
  EXPECT_EQ(CRuntimeClass::FromName("CTestSecond"), nullptr);
  EXPECT_EQ(CRuntimeClass::FromName("CTestRing"), RUNTIME_CLASS(CTestRing));
}

TEST(RuntimeClass, DowncastsCheckTheClassAndAdjustThePointer) {
  std::unique_ptr<CObject> ring(RUNTIME_CLASS(CTestRing)->CreateObject());
  CTestShape shape;
  EXPECT_EQ(DYNAMIC_DOWNCAST(CTestCircle, ring.get()), static_cast<CTestCircle*>(ring.get()));
  EXPECT_EQ(DYNAMIC_DOWNCAST(CTestCircle, &shape), nullptr);
  EXPECT_EQ(DYNAMIC_DOWNCAST(CTestCircle, static_cast<CObject*>(nullptr)), nullptr);

  std::unique_ptr<CObject> tagged(CRuntimeClass::CreateObject("CTestTagged"));
  ASSERT_NE(tagged, nullptr);
  // The CObject part does not lie at the start of a CTestTagged, so the macro must move the
  // pointer back to the whole object. Reading 99 through the result shows that it did.
  CTestTagged* pTagged = DYNAMIC_DOWNCAST(CTestTagged, tagged.get());
  ASSERT_NE(pTagged, nullptr);
  EXPECT_EQ(pTagged->m_nTag, 99);
  EXPECT_EQ(STATIC_DOWNCAST(CTestTagged, tagged.get()), pTagged);

  platform::CVerifierCapture capture;
  // A wrong class gives null and one stop naming both classes. Under the capture the call returns,
  // so both can be checked.
  EXPECT_EQ(STATIC_DOWNCAST(CTestShape, tagged.get()), nullptr);
  ASSERT_EQ(capture.Stops().size(), 1u);
  EXPECT_NE(capture.Stops()[0].find("a CTestTagged is not a CTestShape"), std::string::npos)
      << capture.Stops()[0];
}

TEST(RuntimeClass, FailedAssertStopsTheVerifierAndVerifyAlwaysEvaluates) {
  platform::CVerifierCapture capture;
  int nCalls = 0;
  // The increment has to happen exactly once, since nCalls is 1 on the next line and the failing
  // ASSERT below relies on it not being 2.
  VERIFY(++nCalls == 1);
  EXPECT_EQ(nCalls, 1);
  EXPECT_TRUE(capture.Stops().empty());
  ASSERT(nCalls == 2);
  ASSERT_EQ(capture.Stops().size(), 1u);
  EXPECT_NE(capture.Stops()[0].find("ASSERT(nCalls == 2) failed at"), std::string::npos)
      << capture.Stops()[0];
  // The stop also names the source file, so this check depends on the file keeping its name.
  EXPECT_NE(capture.Stops()[0].find("RuntimeClassTest.cpp:"), std::string::npos);
}

}  // namespace
