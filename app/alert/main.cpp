// The crash alert: `tarnel-crash-alert <title> <text>` shows a critical
// alert and ends when it is dismissed. It is a program of its own so that
// a crashed process never has to draw; its words arrive as arguments and
// are shown as they are, never read as markup.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (!gtk_init_check()) return 1;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", argv[1]);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", argv[2]);
  gtk_window_set_title(GTK_WINDOW(dialog), argv[1]);
  bool done = false;
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int, gpointer data) { *static_cast<bool*>(data) = true; }),
                   &done);
  g_signal_connect(dialog, "close-request",
                   G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                     *static_cast<bool*>(data) = true;
                     return FALSE;
                   }),
                   &done);
  gtk_window_present(GTK_WINDOW(dialog));
  while (!done) g_main_context_iteration(nullptr, TRUE);
  return 0;
}
