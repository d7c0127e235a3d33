#include "app/Form1Core.h"

#include "core/AppError.h"
#include "core/ServerNameFile.h"

#include "import/Classification.h"
#include "intake/DocumentCapture.h"
#include "intake/FolderPolling.h"
#include "transfer/HandOff.h"
#include "import/Interpretation.h"
#include "import/StagingTable.h"
#include "intake/ThreadTimer.h"
#include "transfer/Transfer.h"

Form1Core::Form1Core(std::string exeDir)
    : m_exeDir(std::move(exeDir))
    , m_staging(std::make_unique<StagingTables>())
    , m_capture(std::make_unique<DocumentCapture>(m_lines))
    , m_timer(std::make_unique<ThreadTimer>(10000))
{
    m_staging->invoice.setBeforePost([this](StagingTable& invoice) { invoiceBeforePost(invoice, m_db, m_values); });
    m_timer->setHandler([this] { MYTIMERTimer(); });
}

Form1Core::~Form1Core()
{
    m_timer->setActive(false);
    m_db.Session1.close();
}

void Form1Core::FormCreate()
{
    if (m_db.Session1.isOpen())
        m_db.Session1.close();
    const std::string serverName = readServerNameLine(m_exeDir + "/ip.txt");
    if (serverName.empty())
        m_db.server.removeParam("SERVER NAME");
    else
        m_db.server.setParam("SERVER NAME", serverName);
    m_db.Query1.open();
}

bool Form1Core::FormCloseQuery()
{
    m_timer->setActive(false);
    m_db.Session1.close();
    return true;
}

void Form1Core::RzBitBtn2Click(const std::optional<std::string>& chosen)
{
    if (!chosen)
        return;
    m_lines.clear();
    m_capture->captureDocument(*chosen);
    m_values.CurrentFilePath = *chosen;
}

void Form1Core::RzBitBtn3Click()
{
    m_db.Query1.saveChanges();
}

void Form1Core::RzBitBtn4Click()
{
    interpretDeliveryNote(m_lines, m_db, *m_staging, m_values);
    transferNote(m_db, *m_staging, m_lines, m_values);
    handOff(m_db, m_staging->invoice, m_lines);
}

void Form1Core::CheckBox1Click(bool checked)
{
    m_timer->setActive(checked);
}

void Form1Core::MYTIMERTimer()
{
    PollingContext context{*m_timer, m_db, m_lines, m_values, *m_capture, [this] { RzBitBtn4Click(); }, m_pollReport};
    runPollingPass(context);
}
