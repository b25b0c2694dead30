/*
 * Builds the program's numbered exceptions and throws the common ones with their fixed texts.
 */
#include "core/numbered_error.h"

// Text() reads number_ and description_, so what_ must stay declared after them: members are
// initialised in declaration order.
NumberedError::NumberedError(int number, QString description)
    : number_(number), description_(std::move(description)), what_(Text().toStdString()) {}

QString NumberedError::Text(const QString& separator) const {
    return QString::number(number_) + separator + description_;
}

void RaiseFileNotFound() {
    throw NumberedError(ErrorNumber::kFileNotFound, QStringLiteral("ファイルが見つかりません。"));
}

void RaisePathNotFound() {
    throw NumberedError(ErrorNumber::kPathNotFound, QStringLiteral("パスが見つかりません。"));
}

void RaiseInvalidUseOfNull() {
    throw NumberedError(ErrorNumber::kInvalidUseOfNull,
                        QStringLiteral("Null の使い方が不正です。"));
}
