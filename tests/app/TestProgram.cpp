// The built program itself, started as a user starts it.
#include "TestHome.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "AppTestSupport.h"

namespace pagewren {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public test::HomeTest {
protected:
    // The program is started as a separate process, so these tests are skipped under the thread
    // sanitizer.
    void SetUp() override { PW_SKIP_UNDER_THREAD_SANITIZER(); }

    // Builds the environment from nothing, so the program sees only the test's home and inherits
    // no display or bus variable. The session bus points to a socket path in the test root that
    // nothing creates.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env;
        const auto set = [&](const char* name, const fs::path& value) {
            env.insert(QString::fromLatin1(name), QString::fromStdString(value.string()));
        };
        set("HOME", home.home());
        set("XDG_CONFIG_HOME", home.config());
        set("XDG_DATA_HOME", home.data());
        set("XDG_RUNTIME_DIR", home.root());
        set("TMPDIR", home.temp());
        set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string());
        set("SANE_CONFIG_DIR", test::testDataDir() / "sane");
        // PATH is the only variable copied from the test's own environment.
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        return env;
    }
};

TEST_F(ProgramTest, ComesUpAndEndsLikeExitOnSigterm)
{
    QProcessEnvironment env = environment();
    // The offscreen platform lets the program come up without a screen; the test without a display
    // leaves this out.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(PW_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());

    const fs::path settings = home.config() / "pagewren" / "appcache.dat";
    // The work folder is expected under TMPDIR, with a trailing slash, exactly as the settings
    // file stores it.
    const std::string workFolder = (home.temp() / "PGWN").string() + "/";
    // The flag written at start is taken as the sign that start-up has reached the settings file.
    ASSERT_TRUE(test::waitFor([&] {
        return fs::exists(settings) &&
               test::readFile(settings).find("<min_msg_displayed>1</min_msg_displayed>") !=
                   std::string::npos;
    }));
    EXPECT_NE(test::readFile(settings).find("<output_folder>" + workFolder + "</output_folder>"),
              std::string::npos)
        << test::readFile(settings);
    EXPECT_TRUE(fs::is_directory(workFolder));

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    // Allows up to 30 seconds for the program to end after SIGTERM.
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    // The program's error output is shown only when the exit code is not 0.
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

TEST_F(ProgramTest, WithoutADisplayItSaysSoInOneLine)
{
    QProcess program;
    program.setProcessEnvironment(environment());
    program.start(QStringLiteral(PW_PROGRAM), {});
    ASSERT_TRUE(program.waitForFinished(30000));
    // environment() sets no display, so starting must fail with a nonzero exit code.
    EXPECT_NE(program.exitCode(), 0);
    const QString error = QString::fromLocal8Bit(program.readAllStandardError()).trimmed();
    EXPECT_TRUE(error.contains(QStringLiteral("no display"))) << error.toStdString();
    // The message is trimmed first, so a final newline does not count; only a line break inside
    // the text fails.
    EXPECT_FALSE(error.contains('\n')) << error.toStdString();
}

} // namespace
} // namespace pagewren
