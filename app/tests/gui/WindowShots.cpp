// Writes the README's pictures of the window from an offscreen run:
//   window_shots OUTDIR
// on the workspace named by the ip.txt next to this program (FIREBIRD set as
// for Project1). It adds a note cut short and a note without its id to the
// intake folder, then saves window-start.png (after start-up),
// window-during-pass.png (between two notes of a pass),
// window-after-mixed-pass.png and window-needs-attention.png (the filter
// set to Needs attention).

#include "app/Form1Core.h"
#include "app/gui/TForm1.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPixmap>

#include <cstdio>

namespace {

void save(QWidget& window, const QString& path)
{
    QCoreApplication::processEvents();
    if (!window.grab().save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_shots OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    TForm1 form(QCoreApplication::applicationDirPath().toStdString());
    form.FormCreate();
    form.resize(1100, 680);
    form.show();
    save(form, out + "/window-start.png");

    const QString intake = QString::fromStdString(form.core().lastIntakeFolder());
    write(intake + "/BL-cut-short.xml", "<Bon_livraison><Id_bon_livraison>240321");
    write(intake + "/BL-no-id.xml", "<Bon_livraison><Pharmacie>DRG</Pharmacie></Bon_livraison>");
    bool shot = false;
    QObject::connect(&form, &TForm1::passProgress, [&](int index, int, const QString&) {
        if (index == 2 && !shot) {
            shot = true;
            save(form, out + "/window-during-pass.png");
        }
    });
    form.passNow();
    save(form, out + "/window-after-mixed-pass.png");
    form.filterBox->setCurrentIndex(TForm1::NeedsAttention);
    save(form, out + "/window-needs-attention.png");
    return 0;
}
