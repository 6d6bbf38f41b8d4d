#include "TzOrrery/pages/form/LoginView.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "TzOrrery/dialogs/VerifyPasswordDlg.h"
#include "TzOrrery/pages/form/FormFields.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryAppBase.h"
#include "TzOrrery/session/TzOrreryDoc.h"
#include "common/client/TzMessage.h"
#include "common/client/TzSocket.h"
#include "common/desktop/OpenModal.h"
#include "common/settings/PasswordText.h"

namespace {

constexpr uint32_t kTemplateId = 133;

}  // namespace

CLoginView::CLoginView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, kTemplateId, parent) {
  if (node != nullptr) m_loginPassword = node->GetSession().GetApp().GetCurrentPassword();
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  m_userId = new QLineEdit(this);
  m_password = new QLineEdit(this);
  m_password->setEchoMode(QLineEdit::Password);
  form->addRow("&User ID:", m_userId);
  form->addRow("&Password:", m_password);
  layout->addLayout(form);
  auto* note = new QLabel(
      "The User ID and Password entered here is used to protect configuration of Corvantile.  If both the "
      "User "
      "ID and Password are blank, any User ID and Password is accepted at login time.",
      this);
  note->setWordWrap(true);
  layout->addWidget(note);
  m_apply = new QPushButton("&Apply", this);  // no action of its own: it takes the focus
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(m_apply);
  layout->addLayout(buttons);
  layout->addStretch(1);
  form_fields::OnFocusLost(m_userId, [this] { OnUserIdLeft(); });
  form_fields::OnFocusLost(m_password, [this] { OnPasswordLeft(); });
}

void CLoginView::OnInitialUpdate() {
  BeginAwaiting();
  CTzFormView::OnInitialUpdate();
  if (GetNode() == nullptr) return;
  CTzSocket& socket = GetNode()->GetSession().GetSocket();
  socket.RequestSetting(kGetValue, false, "UserID");
  Expect(0);
  socket.RequestSetting(kGetValue, false, "Password");
  Expect(1);
}

void CLoginView::OnUpdate(CTzView*, int32_t hint, const TzHintObject& object) {
  if (hint == kHintMayClose) {
    if (!OnPasswordLeft()) {
      GetDocument().SetMayClose(false);
      // The close waits for the verification: its OK closes the window after all.
      if (m_verify) m_closeAfterVerify = true;
    }
    return;
  }
  if (hint != kHintLoginValue || object.message == nullptr) return;
  if (object.message->NameIs("UserID")) {
    m_shownUserId = object.message->GetValue();
    m_userId->setText(QString::fromStdString(m_shownUserId));
    ShowPasswordKept();
    MarkReceived(0);
  } else if (object.message->NameIs("Password")) {
    // The engine answers an empty text whatever it stores: the field stays empty.
    MarkReceived(1);
  }
}

void CLoginView::OnUserIdLeft() {
  const std::string text = m_userId->text().toStdString();
  if (!AllReceived() || GetNode() == nullptr || text == m_shownUserId) return;
  m_shownUserId = text;
  CTzMachine& session = GetNode()->GetSession();
  CTzSocket& socket = session.GetSocket();
  socket.SendSetting(kSetValue, "UserID", text);
  // Both blank removes the login: the engine takes an empty password beside an empty user ID
  // as "no password" (beside a user ID, as "unchanged").
  const bool removed = text.empty() && m_password->text().isEmpty();
  if (removed) socket.SendSetting(kSetValue, "Password", std::string());
  if (!session.IsClosed()) {
    session.GetApp().OnEngineLoginChanged(session.GetServerName(), text,
                                          removed ? std::optional<std::string>(std::string()) : std::nullopt);
  }
  ShowPasswordKept();
}

bool CLoginView::MayLeave() {
  return !m_verify && CTzFormView::MayLeave();
}

void CLoginView::ShowPasswordKept() {
  // The session knows the password only as the one its login sent; an engine without a user
  // ID takes any, so nothing is said there.
  const bool kept = !m_shownUserId.empty() && !m_loginPassword.empty();
  m_password->setPlaceholderText(kept ? QString::fromLatin1(kPasswordKept) : QString());
}

bool CLoginView::OnPasswordLeft() {
  if (m_verify) {
    // One verification at a time: the open one is answered first.
    m_verify->activateWindow();
    return false;
  }
  const std::string typed = m_password->text().toStdString();
  if (typed == m_previousPassword || GetNode() == nullptr || !AllReceived()) return true;
  CTzMachine& session = GetNode()->GetSession();
  // Parented to the window that shows the page (the main window), which outlives this page:
  // the page may go while it is open.
  QWidget* const owner = window() != this ? window() : nullptr;
  auto* dialog = new CVerifyPasswordDlg(m_loginPassword, typed, owner);
  m_verify = dialog;
  session.AddDialog(dialog);
  // Answered only while this page lives (the dialog may outlast it); the session is looked
  // at only while it still runs.
  connect(
      dialog, &QDialog::finished, this, [this, &session, typed, sessionGuard = session.Guard()](int result) {
        const bool sessionEnded = sessionGuard.expired() || session.IsClosed();
        if (result != QDialog::Accepted || sessionEnded) {
          // A close that waited for the check goes on once the check can no longer be made.
          const bool close = std::exchange(m_closeAfterVerify, false) && sessionEnded;
          m_password->setText(QString::fromStdString(m_previousPassword));
          if (close && window() != this)
            QMetaObject::invokeMethod(window(), &QWidget::close, Qt::QueuedConnection);
          return;
        }
        session.GetSocket().SendSetting(
            kSetValue, "Password", EncodePasswordText(session.GetApp().Settings().GetLoginKeyText(), typed));
        session.GetApp().OnEngineLoginChanged(session.GetServerName(), m_shownUserId, typed);
        m_previousPassword = typed;
        m_loginPassword = typed;
        ShowPasswordKept();
        if (std::exchange(m_closeAfterVerify, false) && window() != this) {
          // Asked again once this answer is over, so that every page checks its fields anew.
          QMetaObject::invokeMethod(window(), &QWidget::close, Qt::QueuedConnection);
        }
      });
  OpenModal(*dialog);
  // The change waits for the answer; meanwhile the main window does not close.
  return false;
}
