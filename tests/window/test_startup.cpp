// The program itself: without a display it reports the start-up failure.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace {

// Launches the built executable as a child process and judges it from outside, by exit status,
// output streams and what it leaves on disk. Both tests copy the system environment, change the
// copy and hand it to QProcess before start, because a child's environment is fixed at launch. The
// first removes the variables that could select a display or platform and expects a report on
// standard error with exit code 1. The second forces the offscreen platform, so the window comes
// up and has to be ended by a signal.
TEST(Startup, WithoutADisplayTheStartupFailureIsReported) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    environment.remove(QString::fromLatin1(name));
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(KELVARN_EXE), {});
  ASSERT_TRUE(program.waitForStarted()) << KELVARN_EXE;
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 1);
  EXPECT_EQ(program.readAllStandardOutput(), QByteArray());
  const QString report = QString::fromLatin1(program.readAllStandardError());
  // The address may differ between builds, so eight upper-case hex digits of any value pass. The
  // leading anchor makes a Qt warning printed ahead of the report fail the match.
  const QRegularExpression expected(
      QStringLiteral("^Exception Exception in module kelvarn at [0-9A-F]{8}\\.\\n"
                     "Cannot connect to the display\\.\\n\\n$"));
  EXPECT_TRUE(expected.match(report).hasMatch()) << report.toStdString();
}

// Neither the environment's demand that warnings be fatal nor a missing
// run-time folder makes the window abort or create anything at start-up.
TEST(Startup, TheEnvironmentNeitherAbortsTheWindowNorMakesItCreateFolders) {
  const QString scratch = QDir::tempPath() + QStringLiteral("/kelvarn-startup-") +
                          QString::number(QCoreApplication::applicationPid());
  // Leftovers of an earlier run that had the same process id would spoil the emptiness check at
  // the end.
  QDir(scratch).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(scratch + QStringLiteral("/tmp")));
  ASSERT_TRUE(QDir().mkpath(scratch + QStringLiteral("/home")));
  QFile::setPermissions(scratch + QStringLiteral("/home"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("QT_FATAL_WARNINGS"), QStringLiteral("1"));
  // Temporary files of the child land in this fresh folder, where the listing at the end can find
  // them.
  environment.insert(QStringLiteral("TMPDIR"), scratch + QStringLiteral("/tmp"));
  environment.insert(QStringLiteral("HOME"), scratch + QStringLiteral("/home"));
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(KELVARN_EXE), {});
  ASSERT_TRUE(program.waitForStarted()) << KELVARN_EXE;
  // Started, it waits for the user; an abort would end it at once.
  EXPECT_FALSE(program.waitForFinished(5000)) << program.readAllStandardError().toStdString();
  program.terminate();  // SIGTERM ends the window normally
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  // Hidden entries count too, while the entries . and .. are left out, as they would keep the list
  // from ever being empty.
  EXPECT_TRUE(QDir(scratch + QStringLiteral("/tmp"))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                  .isEmpty());
  QDir(scratch).removeRecursively();
}

}  // namespace
