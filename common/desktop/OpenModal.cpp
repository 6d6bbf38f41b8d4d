#include "common/desktop/OpenModal.h"

#include <QDialog>

void OpenModal(QDialog& dialog) {
  dialog.setAttribute(Qt::WA_DeleteOnClose);
  if (dialog.parentWidget() != nullptr) {
    dialog.open();
    return;
  }
  // open() makes a dialog window-modal, which holds nothing back without a window under it.
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.show();
}
