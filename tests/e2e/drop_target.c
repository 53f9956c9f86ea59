/* A drop target like a DAW's track area: a GTK 3 window at a given place that
   accepts one type. For each drop it prints the URIs it received, the action,
   then "end", one item a line; "ready" once the window is shown.
   Usage: drop_target TITLE X Y [TYPE]   (TYPE defaults to text/uri-list) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static void on_received (GtkWidget *widget, GdkDragContext *context, gint x, gint y,
                         GtkSelectionData *data, guint info, guint time, gpointer user)
{
    gchar **uris = gtk_selection_data_get_uris (data);

    for (gchar **uri = uris; uri != NULL && *uri != NULL; ++uri)
        printf ("uri %s\n", *uri);

    printf ("action %s\nend\n", gdk_drag_context_get_selected_action (context) == GDK_ACTION_COPY ? "copy" : "other");
    fflush (stdout);
    gtk_drag_finish (context, uris != NULL, FALSE, time);
    g_strfreev (uris);
}

int main (int argc, char **argv)
{
    gtk_init (&argc, &argv);

    if (argc < 4)
    {
        fprintf (stderr, "usage: drop_target TITLE X Y [TYPE]\n");
        return 2;
    }

    GtkWidget *window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title (GTK_WINDOW (window), argv[1]);
    gtk_window_set_default_size (GTK_WINDOW (window), 260, 260);
    gtk_window_move (GTK_WINDOW (window), atoi (argv[2]), atoi (argv[3]));

    GtkTargetEntry accepted[] = { { argc > 4 ? argv[4] : "text/uri-list", 0, 0 } };
    gtk_drag_dest_set (window, GTK_DEST_DEFAULT_ALL, accepted, 1, GDK_ACTION_COPY);
    g_signal_connect (window, "drag-data-received", G_CALLBACK (on_received), NULL);
    g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), NULL);

    gtk_widget_show_all (window);
    printf ("ready\n");
    fflush (stdout);
    gtk_main ();
    return 0;
}
