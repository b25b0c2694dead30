/*
 * Checks where the service takes its mail password from. The smtp-password file in the folder
 * named by CREDENTIALS_DIRECTORY wins, whether or not the options ask for a file; the one in the
 * settings folder counts only with passwordFile set, and otherwise there is no password. Each test
 * sets or clears the variable itself, so the surrounding environment cannot decide the result.
 */
#include "cli/service_password.h"
#include "core/numbered_error.h"
#include "core/password_file.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(ServicePassword, TheCredentialFirstThenTheFileWhenTheOptionsNameIt) {
    TempFolder temp;
    const QString settings = temp.MakeFolder("settings");
    const QString credentials = temp.MakeFolder("credentials");
    WritePasswordFile(PasswordFilePath(settings), "file-secret");
    MailOptions withFile;
    withFile.passwordFile = true;
    ScopedEnvironment environment;

    environment.Unset("CREDENTIALS_DIRECTORY");
    EXPECT_EQ(ServicePassword(withFile, settings), QString("file-secret"));
    EXPECT_EQ(ServicePassword(MailOptions{}, settings), std::nullopt);

    // The trailing newline belongs to the file, not to the password, and must be gone from the
    // result.
    temp.WriteFile("credentials/smtp-password", "credential-secret\n");
    environment.Set("CREDENTIALS_DIRECTORY", credentials.toUtf8());
    EXPECT_EQ(ServicePassword(withFile, settings), QString("credential-secret"));
    EXPECT_EQ(ServicePassword(MailOptions{}, settings), QString("credential-secret"));
}

TEST(ServicePassword, AFileOthersMayReadIsRefused) {
    TempFolder temp;
    const QString settings = temp.MakeFolder("settings");
    const QString path = temp.WriteFile("settings/smtp-password", "secret");
    // One read bit beyond the owner's is enough: the call throws instead of falling back to
    // nullopt.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    ScopedEnvironment environment;
    environment.Unset("CREDENTIALS_DIRECTORY");
    MailOptions withFile;
    withFile.passwordFile = true;
    EXPECT_THROW(ServicePassword(withFile, settings), NumberedError);
}
