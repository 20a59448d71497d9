// A plain text editor for the desktop tests: it receives pastes, offers a selection through
// AT-SPI and copies with Ctrl+C like any application.
//   tarnwick-test-editor [--text T] [--select START END] [--out FILE] [--title T] [-name CLASS]
// Prints "ready" once its window is shown; writes its whole text to FILE after every change.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextCursor>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication::setApplicationName("tarnwick-test-editor");
    QApplication app(argc, argv);
    QString text, out, title = "Test Editor";
    int start = -1, end = -1;
    QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--text" && i + 1 < args.size()) text = args[++i];
        else if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
        else if (args[i] == "--title" && i + 1 < args.size()) title = args[++i];
        else if (args[i] == "--select" && i + 2 < args.size()) {
            start = args[++i].toInt();
            end = args[++i].toInt();
        }
    }
    QPlainTextEdit editor;
    editor.setWindowTitle(title);
    editor.setPlainText(text);
    if (start >= 0) {
        QTextCursor cursor(editor.document());
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        editor.setTextCursor(cursor);
        // Selecting by mouse or keyboard makes it the primary selection, as in any X11
        // application (and every terminal); a selection made by the program does not.
        if (QGuiApplication::clipboard()->supportsSelection())
            QGuiApplication::clipboard()->setText(cursor.selectedText(), QClipboard::Selection);
    } else {
        editor.moveCursor(QTextCursor::End);
    }
    auto save = [&] {
        if (out.isEmpty()) return;
        QSaveFile file(out);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(editor.toPlainText().toUtf8());
            file.commit();
        }
    };
    QObject::connect(&editor, &QPlainTextEdit::textChanged, save);
    save();
    editor.resize(500, 300);
    editor.show();
    editor.activateWindow();
    editor.setFocus();
    QTimer::singleShot(0, [] {
        std::puts("ready");
        std::fflush(stdout);
    });
    return app.exec();
}
