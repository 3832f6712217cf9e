#include "app/qt_translations.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTranslator>

#include <memory>

using vantrel::app::installQtTranslations;

namespace {

QString cancelButtonText()
{
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    // The mnemonic mark depends on the platform theme.
    return box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&'));
}

} // namespace

// Qt's own dialogs and buttons speak Russian once the catalogue is installed; the Debian
// package of Qt's translations is among the program's requirements.
TEST(QtTranslations, QtsOwnButtonsSpeakRussian)
{
    ASSERT_EQ(cancelButtonText(), QStringLiteral("Cancel"));
    std::unique_ptr<QTranslator> translator(installQtTranslations());
    ASSERT_NE(translator, nullptr) << "no qtbase_ru catalogue in Qt's translations";
    EXPECT_EQ(cancelButtonText(), QStringLiteral("Отмена"));
    QCoreApplication::removeTranslator(translator.get());
    EXPECT_EQ(cancelButtonText(), QStringLiteral("Cancel"));
}

TEST(QtTranslations, FolderWithoutCatalogueLeavesQtAsItIs)
{
    vantrel::testing::TempFolder empty;
    EXPECT_EQ(installQtTranslations({QString::fromStdString(empty.path().string())}), nullptr);
    EXPECT_EQ(cancelButtonText(), QStringLiteral("Cancel"));
}
