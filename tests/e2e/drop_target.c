/* A drop target like a DAW's track area: a GTK 3 window at a given place that
   accepts one type. For each drop it prints, one item a line: the types the
   source offered, what it received, each file it could then open with its
   bytes (base64) as read from inside whatever sandbox it runs in, the action,
   then "end"; "ready" once the window is shown.

   TYPE text/uri-list (the default): "uri URI" for each URI received.
   TYPE application/vnd.portal.filetransfer: "key KEY", then the files that
   the document portal's RetrieveFiles gives for that key, the way a
   sandboxed application receives files.

   Usage: drop_target TITLE X Y [TYPE] */
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *portal_type = "application/vnd.portal.filetransfer";

static void print_file (const char *path)
{
    gchar *contents = NULL;
    gsize length = 0;
    GError *error = NULL;

    printf ("file %s\n", path);

    if (g_file_get_contents (path, &contents, &length, &error))
    {
        gchar *encoded = g_base64_encode ((const guchar *) contents, length);
        printf ("bytes %s\n", encoded);
        g_free (encoded);
        g_free (contents);
    }
    else
    {
        printf ("unreadable %s\n", error->message);
        g_error_free (error);
    }
}

/* The files behind a portal key, as a sandboxed application gets them. */
static void retrieve_from_portal (const char *key)
{
    GError *error = NULL;
    GDBusConnection *bus = g_bus_get_sync (G_BUS_TYPE_SESSION, NULL, &error);
    GVariant *reply = NULL;

    if (bus != NULL)
        reply = g_dbus_connection_call_sync (bus, "org.freedesktop.portal.Documents", "/org/freedesktop/portal/documents",
                                             "org.freedesktop.portal.FileTransfer", "RetrieveFiles",
                                             g_variant_new ("(s@a{sv})", key, g_variant_new_array (G_VARIANT_TYPE ("{sv}"), NULL, 0)),
                                             G_VARIANT_TYPE ("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, NULL, &error);

    if (reply == NULL)
    {
        printf ("retrieve-failed %s\n", error != NULL ? error->message : "no bus");
        g_clear_error (&error);
    }
    else
    {
        const gchar **paths = NULL;
        g_variant_get (reply, "(^a&s)", &paths);

        for (const gchar **path = paths; path != NULL && *path != NULL; ++path)
            print_file (*path);

        g_free (paths);
        g_variant_unref (reply);
    }

    g_clear_object (&bus);
}

static void on_received (GtkWidget *widget, GdkDragContext *context, gint x, gint y,
                         GtkSelectionData *data, guint info, guint time, gpointer user)
{
    printf ("types");

    for (GList *type = gdk_drag_context_list_targets (context); type != NULL; type = type->next)
    {
        gchar *name = gdk_atom_name (GDK_POINTER_TO_ATOM (type->data));
        printf (" %s", name);
        g_free (name);
    }

    printf ("\n");
    gboolean received = FALSE;
    gchar *target = gdk_atom_name (gtk_selection_data_get_target (data));

    if (strcmp (target, portal_type) == 0)
    {
        const gint length = gtk_selection_data_get_length (data);

        if (length > 0)
        {
            gchar *key = g_strndup ((const gchar *) gtk_selection_data_get_data (data), (gsize) length);
            printf ("key %s\n", key);
            retrieve_from_portal (key);
            g_free (key);
            received = TRUE;
        }
    }
    else
    {
        gchar **uris = gtk_selection_data_get_uris (data);

        for (gchar **uri = uris; uri != NULL && *uri != NULL; ++uri)
        {
            printf ("uri %s\n", *uri);
            gchar *path = g_filename_from_uri (*uri, NULL, NULL);

            if (path != NULL)
                print_file (path);

            g_free (path);
        }

        received = uris != NULL;
        g_strfreev (uris);
    }

    g_free (target);
    printf ("action %s\nend\n", gdk_drag_context_get_selected_action (context) == GDK_ACTION_COPY ? "copy" : "other");
    fflush (stdout);
    gtk_drag_finish (context, received, FALSE, time);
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
