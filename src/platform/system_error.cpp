#include "platform/system_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// The errors a listing, a file's status or the clock can meet, in the words
// a user reads; any other keeps the system's own. Some are not in every
// C library (MinGW's lacks the network and quota ones).
constexpr std::pair<int, const char16_t*> kErrnoTexts[] = {
    {EPERM, u"操作が許可されていません"},
    {ENOENT, u"ファイルまたはフォルダがありません"},
    {EINTR, u"処理が割り込まれました"},
    {EIO, u"入出力エラーが発生しました"},
    {ENXIO, u"装置がありません"},
    {EBADF, u"ファイルの識別子が正しくありません"},
    {EAGAIN, u"一時的に使えません"},
    {ENOMEM, u"メモリが足りません"},
    {EACCES, u"アクセスが拒否されました"},
    {EBUSY, u"使用中です"},
    {EEXIST, u"すでにあります"},
    {EXDEV, u"別の装置にあります"},
    {ENODEV, u"装置がありません"},
    {ENOTDIR, u"フォルダではありません"},
    {EISDIR, u"フォルダです"},
    {EINVAL, u"引数が正しくありません"},
    {ENFILE, u"システム全体で開いているファイルが多すぎます"},
    {EMFILE, u"開いているファイルが多すぎます"},
    {EFBIG, u"ファイルが大きすぎます"},
    {ENOSPC, u"ディスクに空きがありません"},
    {EROFS, u"読み取り専用のファイルシステムです"},
    {ENAMETOOLONG, u"ファイル名が長すぎます"},
#ifdef ELOOP
    {ELOOP, u"シンボリックリンクの階層が多すぎます"},
#endif
#ifdef EOVERFLOW
    {EOVERFLOW, u"値が大きすぎて扱えません"},
#endif
#ifdef ENOTCONN
    {ENOTCONN, u"接続されていません"},
#endif
#ifdef ETIMEDOUT
    {ETIMEDOUT, u"時間内に応答がありませんでした"},
#endif
#ifdef EHOSTDOWN
    {EHOSTDOWN, u"ホストが停止しています"},
#endif
#ifdef ESTALE
    {ESTALE, u"ネットワーク上のファイルが古くなっています"},
#endif
#ifdef EDQUOT
    {EDQUOT, u"ディスクの使用量の上限を超えました"},
#endif
};

}  // namespace

QString ErrnoText(int number) {
    for (const auto& [known, text] : kErrnoTexts) {
        if (known == number) {
            return QString::fromUtf16(text);
        }
    }
    return QString::fromLocal8Bit(std::strerror(number));
}
