/*
 * Tests RegisterConfigTables against a fresh temporary working directory. The fixture switches
 * into that directory before each test and back afterwards, so the cache folders are created there
 * and nowhere else. The test checks six tables in download order whose returned numbers equal
 * their indices. Each table is cached but not archived, with no load fields, a "{}" filter and its
 * own temp/<name> folder.
 */
#include "session/table_registration.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

class TableRegistrationTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        previous_ = QDir::currentPath();
        // The cache folders are relative paths, so the current directory decides where they are
        // created.
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    }
    void TearDown() override { QDir::setCurrent(previous_); }

    QTemporaryDir dir_;
    QString previous_;
};

TEST_F(TableRegistrationTest, SixTablesInDownloadOrderWithCacheFolders) {
    TableSet Base;
    const TableNumbers numbers = RegisterConfigTables(Base);
    ASSERT_EQ(Base.Count(), 6);
    const int32_t expected[] = {numbers.NumberObject,   numbers.NumberGPS,   numbers.NumberGPeople,
                                numbers.NumberGroupGPS, numbers.Numbergpsug, numbers.NumberGPSShab};
    for (int32_t i = 0; i < 6; ++i) {
        // Each returned table number must equal that table's position in the set.
        EXPECT_EQ(expected[i], i);
        ReplicaTable* table = Base[i];
        EXPECT_EQ(table->NameTableS, QString::fromLatin1(kConfigTableNames[i]));
        EXPECT_TRUE(table->Cache);
        EXPECT_FALSE(table->Arh);
        EXPECT_TRUE(table->LoadFields.isEmpty());
        EXPECT_EQ(table->LoadFilter, "{}");
        EXPECT_TRUE(QDir(dir_.filePath("temp/" + table->NameTableS)).exists());
    }
    EXPECT_FALSE(QDir(dir_.filePath("arh")).exists());
}

}  // namespace
