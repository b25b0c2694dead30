#pragma once

class SettingsDatabase;

// One transaction on the settings database: begun by the constructor, rolled
// back by the destructor unless committed. Throws what Begin and Commit throw.
class Transaction {
  public:
    explicit Transaction(SettingsDatabase& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit();

  private:
    SettingsDatabase& db_;
    bool done_ = false;
};
