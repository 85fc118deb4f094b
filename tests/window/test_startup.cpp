// The program itself: without a display it reports the start-up failure.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

namespace {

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
  const QRegularExpression expected(
      QStringLiteral("^Exception Exception in module kelvarn at [0-9A-F]{8}\\.\\n"
                     "Cannot connect to the display\\.\\n\\n$"));
  EXPECT_TRUE(expected.match(report).hasMatch()) << report.toStdString();
}

}  // namespace
