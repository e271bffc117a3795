#include "cli/help_texts.h"

#include <gtest/gtest.h>

namespace dz::cli {
namespace {

TEST(HelpTexts, MainHelpByteForByte) {
  EXPECT_EQ(help,
            "Usage: dazezar-uzazudovorod [command] [--help]\n"
            "       corvane-vuvidirovez --version \n"
            "       \n"
            "Commands:\n"
            "  ios           Access corvane iOS devices from Xcode, Safari, etc.\n"
            "  android       Access corvane Android devices from Android Studio, Chrome, ADB, "
            "etc.\n"
            "  iosrestore    Try to clean up iOS subsystem on Mac\n"
            "\n"
            "  --version     Displays version information\n"
            "  --help        Displays help text\n"
            "\n"
            "Version: 1.0.15\n"
            "\n");
}

TEST(HelpTexts, SubCommandHelpsShareTheOptionsPart) {
  const std::string options =
      "Options:\n"
      "  --device      <device id>\n"
      "  --devicename  <device name> (can be used instead of device id)\n"
      "  --project     <project id> (optional, for limiting device lookup in specific project)\n"
      "  --user        <corvane username> (optional)\n"
      "  --apikey      <corvane apikey>\n"
      "  --proxy       <proxy url> (e.g. http://user:password@proxy.example.com:3128)\n"
      "  --adbpath\t\t<path> path to your adb installation (needed when used on windows)\n"
      "  --help        Displays help text\n"
      "  -v            Enable verbose logging\n"
      "\n"
      "Version: 1.0.15\n"
      "\n";
  EXPECT_EQ(commonHelp, options);
  EXPECT_EQ(iOSHelp, "Usage: dazezar-uzazudovorod ios [options]\n\n" + options);
  EXPECT_EQ(androidHelp, "Usage: dazezar-uzazudovorod android [options]\n\n" + options);
}

}  // namespace
}  // namespace dz::cli
