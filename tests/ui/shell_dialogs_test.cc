/*
 * Checks two dialogs opened from the shell with a fake host behind them: the About dialog's texts
 * and links, and the file chooser's path from a selection to the host's list of sent files. The
 * chooser tests open the dialog without blocking, operate its widgets directly and then accept or
 * reject it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <filesystem>
#include <fstream>

#include "support/ui/fake_host_ui.h"
#include "ui/about_dialog.h"
#include "ui/file_chooser.h"
#include "ui/footer_link.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;

TEST(ShellDialogsTest, AboutNamesTheVersionBuildAndPages) {
  FakeHostUi host;
  AboutDialog about(
      host, SiteLinks{"https://vembarlow.invalid/", "https://vembarlow.invalid/mac/",
                      "https://vembarlow.invalid/privacy/", "https://vembarlow.invalid/terms/"});
  EXPECT_EQ(about.windowTitle(), "About Vembarlow");
  EXPECT_EQ(about.versionLine().text(), "Version 1.2.3 (42)");
  EXPECT_EQ(about.sentence().text(), "Your computer on your Android phone.");
  ASSERT_EQ(about.links().size(), 3u);
  // Four addresses give three links: the site link shows only the host name but opens the second
  // address, the one ending in /mac/.
  EXPECT_EQ(about.links()[0]->text(), "vembarlow.invalid");
  EXPECT_EQ(about.links()[0]->address(), "https://vembarlow.invalid/mac/");
  EXPECT_EQ(about.links()[1]->text(), "Privacy");
  EXPECT_EQ(about.links()[2]->text(), "Terms");
  EXPECT_EQ(about.links()[2]->address(), "https://vembarlow.invalid/terms/");

  // Without a site address, the site link is left out.
  AboutDialog bare(host, SiteLinks{std::nullopt, std::nullopt, "https://p.invalid/", std::nullopt});
  // Missing addresses leave no gaps. With only the third one given, Privacy moves from index 1 to
  // index 0.
  ASSERT_EQ(bare.links().size(), 1u);
  EXPECT_EQ(bare.links()[0]->text(), "Privacy");
}

class FileChooserTest : public ::testing::Test {
 protected:
  FileChooserTest() {
    folder = std::filesystem::temp_directory_path() /
             ("tessaranth-chooser-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The files must exist, because the dialog's `ExistingFiles` mode accepts no others. The
    // second name has spaces and an ampersand, which must come through unchanged.
    for (const char* name : {"a.txt", "b & c.txt"}) std::ofstream(folder / name) << "x";
  }
  ~FileChooserTest() override { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
  FakeHostUi host;
  FileChooser chooser{host};
};

TEST_F(FileChooserTest, QtsOwnDialogPicksSeveralFilesToSend) {
  chooser.choose();
  QFileDialog* dialog = chooser.dialog();
  ASSERT_NE(dialog, nullptr);
  // Open without a nested loop: the call is back while the dialog is up.
  EXPECT_TRUE(dialog->isVisible());
  // Qt's own dialog is built from widgets, which lets the test reach the name field with
  // `findChild` further down.
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Send");
  EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(dialog->windowTitle(), "Send to the first device that links");  // nothing paired

  // Asking again brings the same dialog forward, titled for the link of the moment, or for the
  // paired devices while nothing is linked.
  PairedDevice phone;
  phone.id = "p";
  phone.name = "Pixel";
  host.state().devices = std::vector<PairedDevice>{phone};
  chooser.choose();
  EXPECT_EQ(chooser.dialog(), dialog);
  EXPECT_EQ(dialog->windowTitle(), "Send to your phone when it links");
  host.state().link = FakeHostUi::link("Pixel");
  chooser.choose();
  EXPECT_EQ(chooser.dialog(), dialog);
  EXPECT_EQ(dialog->windowTitle(), "Send to Pixel");

  dialog->setDirectory(QString::fromStdString(folder.string()));
  // QFileDialog reads several names from this field when each is in quotes, and resolves them
  // against the directory set just before.
  dialog->findChild<QLineEdit*>()->setText(QStringLiteral("\"a.txt\" \"b & c.txt\""));
  // QFileDialog makes its `accept` protected, so the call goes through QDialog. It is virtual, so
  // the file dialog's own version still runs.
  static_cast<QDialog*>(dialog)->accept();  // the Send button
  // Both files arrive as one batch, not as two separate sends.
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0],
            (std::vector<std::filesystem::path>{folder / "a.txt", folder / "b & c.txt"}));
}

TEST_F(FileChooserTest, CancelSendsNothing) {
  chooser.choose();
  static_cast<QDialog*>(chooser.dialog())->reject();
  EXPECT_TRUE(host.sent.empty());
}

}  // namespace
}  // namespace tessaranth::ui
