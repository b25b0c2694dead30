#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

// A field collection of the message component: values are set through
// Item(name).Value and take effect with Update.
class MessageFields {
  public:
    struct Field {
        QVariant Value;
    };

    // The named field, made empty when it is not there yet.
    Field& Item(const QString& name) { return pending_[name]; }
    // Commits every value set since the last Update.
    void Update() { committed_ = pending_; }
    // The committed value; an invalid QVariant when the field was never committed.
    QVariant Committed(const QString& name) const { return committed_.value(name).Value; }

  private:
    QMap<QString, Field> pending_;
    QMap<QString, Field> committed_;
};
