/*
 * Runs the whole update check against an HTTP server on the loopback address, with Ed25519 keys
 * made for the test. The feed names a version, an installer address and a length; a newer version
 * leads to an offer, and Yes to the download of the installer and its ".sig". The installer goes
 * to the system opener if length and signature fit. `RecordingOpener` replaces that opener and
 * must be in place before the check runs, so that nothing is really started. Log lines tell which
 * step ended a check.
 */
#include "app/update_check.h"

#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "app/update_feed.h"
#include "app/update_signature.h"
#include "foundation/config.h"
#include "foundation/system_open.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/scoped_resource_folder.h"
#include "support/temp_dir.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;
using Answer = LoopbackHttpServer::Answer;

using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;

// Key generation returns null on failure, so callers assert the key before they use it.
Key newKey() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free); }

// Returns the raw 64-byte Ed25519 signature of `text`. The digest argument is null because Ed25519
// does its own hashing and takes the message in one call. On failure the test is marked as failed
// and the result is empty.
std::string sign(EVP_PKEY* key, const std::string& text) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char signature[64];
  size_t size = sizeof signature;
  if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), signature, &size, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1) {
    ADD_FAILURE() << "cannot sign";
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(signature), size);
}

// Writes the public half as PEM, the form in which the check reads its key. The assertion leaves
// just this function, so a caller goes on after a failure.
void writePublicKey(EVP_PKEY* key, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(PEM_write_PUBKEY(file, key), 1);
  std::fclose(file);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uses `lstat`, so a symbolic link counts as existing by itself, wherever it points.
bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The paths and addresses handed to the opener, in order. `recordingOpener` is a plain function
// without an object, so the list has to live outside it.
std::vector<std::string>& opened() {
  static std::vector<std::string> paths;
  return paths;
}

// Notes the path and reports success, so the check goes on as if the program had been started.
bool recordingOpener(const std::string& path, std::string&) {
  opened().push_back(path);
  return true;
}

// Swaps the system opener for the length of a scope. `setSystemOpener` returns the one it
// replaces, which the destructor puts back. The list is emptied on entry, so entries of an earlier
// case do not count.
class RecordingOpener {
 public:
  RecordingOpener() : saved_(setSystemOpener(recordingOpener)) { opened().clear(); }
  ~RecordingOpener() { setSystemOpener(saved_); }

 private:
  SystemOpener saved_;
};

constexpr const char* kCurrent = "Quarvik v110714";
// The last part of this path is also the name of the downloaded file: quarvik-setup.bin in the
// download folder.
constexpr const char* kInstallerPath = "/dl/quarvik-setup.bin";

std::string installerBytes() {
  std::string bytes;
  // The product is taken before the remainder: index 1 gives 7, 'h', and index 4 gives 28 % 26 =
  // 2, 'c'. The content is the same on each run, so its digest is too.
  for (int index = 0; index < 300000; ++index) bytes += char('a' + index * 7 % 26);
  return bytes;
}

// Builds a feed with one item. The strings go into the XML as they are, so a version with markup
// characters must arrive already escaped. With `inOrder` false the same attributes come in another
// order and with a `type` in front, which must make no difference to the reader.
std::string feed(const std::string& version, const std::string& url, uint64_t length, bool inOrder = true) {
  if (!inOrder) {
    return "<rss><channel><item><enclosure type=\"application/octet-stream\" releaseNotesUrl=\"http://127.0.0.1/n\" "
           "length=\"" + std::to_string(length) + "\" url=\"" + url + "\" version=\"" + version +
           "\"/></item></channel></rss>";
  }
  return "<rss><channel><item><enclosure version=\"" + version + "\" url=\"" + url + "\" length=\"" +
         std::to_string(length) + "\" releaseNotesUrl=\"http://127.0.0.1/n\"/></item></channel></rss>";
}

TEST(UpdateCheck, FetchesOffersDownloadsVerifiesAndStartsOnlyWhatIsSigned) {
  // Each case combines one behaviour of the feed with one of the installer. Where no offer is
  // expected the installer is still served whole, so the refusal has to come from the feed.
  enum Feed { kNewer, kNewerOutOfOrder, kEqual, kOlder, kEndlessHeader, kSilent, kMissing, kOverTheCap };
  enum Installer { kWhole, kShort, kBadSignature, kNoSignature, kStalls };
  enum FeedAt { kPath, kNoPath, kByName };
  struct Case {
    const char* what;
    Feed feed;
    Installer installer;
    bool offered;       // the offer is shown and answered Yes
    bool started;       // the installer reaches the opener
    const char* log;    // a line the check writes
    FeedAt feedAt;      // how the feed's address is written
    bool plantSymlink;  // a link to another file waits where the download goes
    bool cancel;        // Cancel in the download's progress window
  };
  const Case cases[] = {
      {"newer, good signature", kNewer, kWhole, true, true, "UpdateDialog(196): started", kPath, false, false},
      {"attributes out of order", kNewerOutOfOrder, kWhole, true, true, "UpdateDialog(196)", kPath, false, false},
      {"equal version", kEqual, kWhole, false, false, "UpdateDialog(99): Quarvik v110714", kPath, false, false},
      {"older version by number", kOlder, kWhole, false, false, "UpdateDialog(99)", kPath, false, false},
      {"address without a path", kEqual, kWhole, false, false, "UpdateDialog(99)", kNoPath, false, false},
      {"a host name, looked up", kOlder, kWhole, false, false, "UpdateDialog(99)", kByName, false, false},
      {"endless header", kEndlessHeader, kWhole, false, false, "header is longer than 65536", kPath, false, false},
      {"feed over the cap", kOverTheCap, kWhole, false, false, "longer than 65536 bytes", kPath, false, false},
      {"silent server", kSilent, kWhole, false, false, "sent nothing within 300 ms", kPath, false, false},
      {"404", kMissing, kWhole, false, false, "answered 404 Not Found", kPath, false, false},
      {"short file", kNewer, kShort, true, false, "UpdateDialog(180)", kPath, false, false},
      {"bad signature", kNewer, kBadSignature, true, false, "UpdateDialog(186)", kPath, false, false},
      {"missing signature", kNewer, kNoSignature, true, false, "UpdateDialog(177)", kPath, false, false},
      {"symlink planted", kNewer, kWhole, true, false, "File exists", kPath, true, false},
      {"cancel during the download", kNewer, kStalls, true, false, "UpdateDialog(184): cancelled", kPath, false,
       true},
  };

  Key key = newKey();
  // A second valid key, for a signature that is well formed but does not belong to the public key
  // on disk.
  Key otherKey = newKey();
  ASSERT_TRUE(key && otherKey);
  TempDir folder;
  writePublicKey(key.get(), folder.file("update.pem"));
  const std::string installer = installerBytes();
  // The digest of the whole installer. Together with the version it makes up the signed text, so a
  // signature holds for one version and one content.
  Sha256 sum;
  sum.add(installer.data(), installer.size());
  const std::string digest = sum.hex();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackHttpServer server;
    const std::string url = server.address(kInstallerPath);
    const std::string newer = "Quarvik v120101";
    switch (c.feed) {
      case kNewer:
        server.answer("/feed.xml", LoopbackHttpServer::ok(feed(newer, url, installer.size())));
        break;
      case kNewerOutOfOrder:
        server.answer("/feed.xml", LoopbackHttpServer::ok(feed(newer, url, installer.size(), false)));
        break;
      case kEqual:
      case kOlder: {
        // "Quarvik v20000" sorts after "Quarvik v110714" as text, since '2' is above '1', but
        // 20000 is below 110714. It has to count as older.
        const std::string text = feed(c.feed == kEqual ? kCurrent : "Quarvik v20000", url, installer.size());
        // An address without a path must be requested as "/", so the answer waits there.
        server.answer(c.feedAt == kNoPath ? "/" : "/feed.xml", LoopbackHttpServer::ok(text));
        break;
      }
      case kEndlessHeader:
        server.answer("/feed.xml", {"", Answer::kEndlessHeader});
        break;
      case kSilent:
        server.answer("/feed.xml", {"", Answer::kSilent});
        break;
      case kMissing:
        // Nothing is registered for the feed, and the server answers 404.
        break;
      // The feed is complete and newer, so it would be offered if read. The added blanks alone are
      // as long as the cap, so the body is over it whatever the feed's own length.
      case kOverTheCap:
        // Without a Content-Length: only counting what comes stops it.
        server.answer("/feed.xml", {"HTTP/1.0 200 OK\r\n\r\n" + feed(newer, url, installer.size()) +
                                        std::string(kMaxFeedBytes, ' '),
                                    Answer::kSend});
        break;
    }
    const std::string signedText = signedUpdateText(newer, digest);
    switch (c.installer) {
      case kWhole:
        server.answer(kInstallerPath, LoopbackHttpServer::ok(installer));
        server.answer(std::string(kInstallerPath) + ".sig", LoopbackHttpServer::ok(sign(key.get(), signedText)));
        break;
      // Sends 1000 of the 300000 bytes the feed announces, with the signature of the whole file.
      case kShort:
        // No Content-Length: only the feed's length shows the file is not whole.
        server.answer(kInstallerPath, {"HTTP/1.0 200 OK\r\n\r\n" + installer.substr(0, 1000), Answer::kSend});
        server.answer(std::string(kInstallerPath) + ".sig", LoopbackHttpServer::ok(sign(key.get(), signedText)));
        break;
      // File and length are right and the signed text is the same; the key alone differs.
      case kBadSignature:
        server.answer(kInstallerPath, LoopbackHttpServer::ok(installer));
        server.answer(std::string(kInstallerPath) + ".sig",
                      LoopbackHttpServer::ok(sign(otherKey.get(), signedText)));
        break;
      case kNoSignature:
        server.answer(kInstallerPath, LoopbackHttpServer::ok(installer));
        break;
      // Sends a third of the answer and then holds the connection open, so the download is still
      // running when Cancel is pressed. No signature is registered, as the case ends before one is
      // needed.
      case kStalls: {
        const std::string whole = LoopbackHttpServer::ok(installer).bytes;
        server.answer(kInstallerPath, {whole.substr(0, whole.size() / 3), Answer::kStallAfter});
        break;
      }
    }

    UpdateSettings settings;
    settings.feedAddress = server.address(c.feedAt == kNoPath ? "" : "/feed.xml");
    if (c.feedAt == kByName) settings.feedAddress = "http://localhost:" + std::to_string(server.port()) + "/feed.xml";
    settings.currentVersion = kCurrent;
    settings.publicKeyPath = folder.file("update.pem");
    // The last deadline varies. The silent server gets 300 ms, the figure its log line repeats.
    // The cancelled download gets a minute, so that the button ends it and not the deadline.
    settings.deadlines = {2000, 2000, 2000, c.feed == kSilent ? 300 : (c.cancel ? 60000 : 2000)};
    std::string downloadFolder;
    const std::string planted = folder.file("not-ours");
    // The file the planted link points to. It is written anew for each case, and its text shows
    // later whether a download went through the link.
    std::ofstream(planted) << "keep me";
    // Called once the download folder exists and before the installer is written. That is the
    // moment to plant the link, and the way the test learns the folder's name.
    settings.downloadFolderMade = [&](const std::string& made) {
      downloadFolder = made;
      if (c.plantSymlink) {
        ASSERT_EQ(symlink(planted.c_str(), (made + "/quarvik-setup.bin").c_str()), 0);
      }
    };

    RecordingOpener opener;
    LogCapture log;
    bool result = false;
    bool done = false;
    GuiDriver driver;
    if (c.offered) {
      driver.step("the offer", [&] { return findWindow("Update") != nullptr; }).step("Yes", [&] {
        return driver.clickIn("Update", GTK_STOCK_YES);
      });
    } else {
      // Has no window to wait for, so it holds until the check has returned. If an offer does
      // appear it is answered No, which lets the run end with a failure instead of hanging.
      driver.step("no offer", [&] {
        if (findWindow("Update")) {
          ADD_FAILURE() << "an offer was shown";
          return driver.clickIn("Update", GTK_STOCK_NO);
        }
        return done;
      });
    }
    if (c.cancel) {
      driver.step("the download's Cancel", [&] {
        GtkWindow* box = findWindow("Please Wait");
        // A progress window can also be up under this title for other work, so the "Write to"
        // label is needed to know the download's.
        if (!box || !guitest::findByLabel(GTK_WIDGET(box), "Write to")) return false;
        return driver.clickIn("Please Wait", GTK_STOCK_CANCEL);
      });
    }
    driver.run([&] {
      result = runUpdateCheck(nullptr, settings);
      // Set after the check returns, in the same call, for the step above that waits for it.
      done = true;
    });

    EXPECT_EQ(result, c.started);
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    if (c.started) {
      ASSERT_EQ(opened().size(), 1u);
      EXPECT_EQ(opened()[0], downloadFolder + "/quarvik-setup.bin");
      // The opened file must be the served one byte for byte. After a start the check leaves file
      // and folder in place, so the test removes them.
      EXPECT_EQ(readFile(opened()[0]), installer);
      g_unlink(opened()[0].c_str());
      g_rmdir(downloadFolder.c_str());
    } else {
      EXPECT_TRUE(opened().empty());
      // The link was there before the download, so the check must neither write through it nor
      // delete it, and its folder stays as well. The test removes both.
      if (c.plantSymlink) {
        EXPECT_EQ(readFile(planted), "keep me") << "the link was followed";
        EXPECT_TRUE(exists(downloadFolder + "/quarvik-setup.bin")) << "what was not ours is left alone";
        g_unlink((downloadFolder + "/quarvik-setup.bin").c_str());
        g_rmdir(downloadFolder.c_str());
      } else if (!downloadFolder.empty()) {
        EXPECT_FALSE(exists(downloadFolder)) << "a refused or partial download is removed with its folder";
      }
    }
    if (c.feedAt == kNoPath) {
      // One request for "/" and no other: an equal version must not lead to a download.
      EXPECT_EQ(server.requests(), std::vector<std::string>{"/"});
    }
  }
}

// The checks end before a window opens, so no `GuiDriver` is needed. No key file is written in
// this test: the first case still logs the feed's line, so the feed address is looked at before
// the key. The last case shows that the key is read before the first request.
TEST(UpdateCheck, NeverAsksTheNetworkWithoutAFeedOrAKey) {
  LoopbackHttpServer server;
  TempDir folder;
  struct Case {
    std::string feed;
    std::string key;
    const char* log;
  };
  const Case cases[] = {
      {"", folder.file("update.pem"), "UpdateDialog(73)"},
      {server.address("/feed.xml"), "", "UpdateDialog(80)"},
      {server.address("/feed.xml"), folder.file("missing.pem"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    UpdateSettings settings;
    settings.feedAddress = c.feed;
    settings.publicKeyPath = c.key;
    settings.currentVersion = kCurrent;
    EXPECT_FALSE(runUpdateCheck(nullptr, settings));
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    EXPECT_TRUE(guitest::visibleWindows().empty());
  }
  // One server serves all cases, so a request made by any of them would show here.
  EXPECT_TRUE(server.requests().empty());
}

// Set by the stand-in wizard: whether an offer was still on the screen when it ran.
bool wizardRan = false;
bool offerOpenAtWizard = false;

// Runs as the wizard command. It notes whether the offer is still visible and then leaves the main
// window with code 0, which ends `frame.run`.
void recordWizard(MainFrame& frame) {
  wizardRan = true;
  offerOpenAtWizard = findWindow("Update") != nullptr;
  frame.leave(0);
}

TEST(UpdateCheck, TheMainWindowOffersItBeforeTheWizardWithTheFeedsTextsEscaped) {
  Key key = newKey();
  ASSERT_TRUE(key);
  TempDir folder;
  writePublicKey(key.get(), folder.file("update.pem"));
  LoopbackHttpServer server;
  // After the XML is decoded the version reads "Quarvik v120101 <beta & more>". The length of 1000
  // matches no file, which does not matter because the offer is refused.
  server.answer("/feed.xml", LoopbackHttpServer::ok(feed("Quarvik v120101 &lt;beta &amp; more&gt;",
                                                         server.address(kInstallerPath), 1000)));
  Config configuration;
  // Name and revision together form the current version, "Quarvik v110714", which the offer shows.
  configuration.set("Program Name", "Quarvik", false);
  configuration.set("Program Revision", "v110714", false);
  configuration.set("Update URL", server.address("/feed.xml"), false);
  // A bare file name, looked up in the resource folder that is swapped in below.
  configuration.set("Update Key", "update.pem", false);
  MainFrame frame(configuration);
  frame.setCommandHandler(CommandId::kWizard, recordWizard);
  // These are globals, so they are cleared before the run and cannot carry a value from elsewhere.
  wizardRan = offerOpenAtWizard = false;
  // The key is read from the resource folder when the check runs; the window
  // was built with the shipped pictures.
  ScopedResourceFolder resources(folder.path());
  RecordingOpener opener;
  LogCapture log;

  int exitCode = -1;
  // Filled while the offer is open and compared after the run, when its widgets are gone.
  std::vector<std::string> texts;
  GuiDriver driver;
  driver.step("the update offer", [&] {
    GtkWindow* offer = findWindow("Update");
    if (!offer) return false;
    texts = guitest::textsBelow(GTK_WIDGET(offer));
    EXPECT_FALSE(wizardRan);
    EXPECT_TRUE(gtk_window_get_modal(offer));
    GtkWidget* yes = guitest::findByStock(GTK_WIDGET(offer), GTK_STOCK_YES);
    // The focus inside the dialog: whether the window itself is active is up to the X server.
    EXPECT_TRUE(yes && gtk_widget_is_focus(yes));
    // Opening the notes must not answer the offer: the next step still finds it and presses No.
    return driver.click(guitest::findByLabel(GTK_WIDGET(offer), "Show Release Notes"));
  });
  // Waits until the notes address has reached the opener, so No cannot close the offer before
  // that.
  driver.step("No", [&] { return !opened().empty() && driver.clickIn("Update", GTK_STOCK_NO); });
  driver.run([&] { exitCode = frame.run(); });

  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(wizardRan);
  EXPECT_FALSE(offerOpenAtWizard);
  EXPECT_EQ(opened(), std::vector<std::string>{"http://127.0.0.1/n"});
  // The version must appear with its real "<" and "&". Put into Pango markup without escaping, it
  // would not show as this text.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Quarvik v120101 <beta & more> is available."), texts.end())
      << ::testing::PrintToString(texts);
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "You are using Quarvik v110714 now.\nWould you like to install the new version?"),
            texts.end())
      << ::testing::PrintToString(texts);
  EXPECT_NE(log.text().find("UpdateDialog(140): not accepted"), std::string::npos) << log.text();
  // One request, for the feed: the notes went to the opener, and after No the installer is not
  // fetched.
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/feed.xml"});
}

}  // namespace
