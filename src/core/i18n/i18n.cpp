/*
 * Holds the program's texts in English and Italian and hands out the one for the language in
 * force. The table is expanded once into two catalogues that stay unchanged afterwards, and a
 * single atomic pointer says which of them is current. SetLanguage moves that pointer and T reads
 * it at each call, so lookups need no lock and a switch takes effect from the next lookup on.
 * Texts already handed out are copies and keep their old language until their holder asks again.
 */
#include "i18n/i18n.h"

#include <atomic>
#include <map>

#include "nidora/build_config.h"

namespace nidora::i18n {

namespace {

// One line of the table, used as a stepping stone: the constructor of Catalogues takes the strings
// out of it and the row is then discarded. The initialisers give the fields by position, so the
// order key, English, Italian must not change; as all three are strings, a swap would compile and
// silently exchange the languages. Both texts are present even where they are equal, as for
// "nav.home", because lookup does not fall back from one language to the other.
struct Row {
  // Dotted name that callers pass to T. It must match letter for letter: a misspelt key does not
  // fail but comes back as the visible text. Some keys are used from the display code, for
  // instance "card.mixed", "control.activate" and the "alarm.status." group in the state texts, so
  // renaming one here means renaming it there as well.
  std::string key;
  // May hold placeholders such as %s, %d and %v, which are ordinary characters to this code: T
  // returns them unfilled. Singular forms have a key of their own instead of a rule, for instance
  // "room.devices" with "%d devices" beside "room.devices.one" with "1 device", and the choice
  // between them is not made here. Line breaks are part of the text where the wording needs them.
  std::string en;
  // Should carry the same placeholders as the English text and in the same order, because they
  // have no numbers and can be told apart only by position. In "link.offline.banner" the first %s
  // is the server and the second the time; a translation that turned them round would show each in
  // the other's place. For "history.group.summary", 5 and "3m" put into "%d eventi in %s" read "5
  // eventi in 3m".
  std::string it;
};

// Every key once, with its English and Italian text side by side, so the two
// catalogues always hold the same keys.
std::vector<Row> rows() {
  namespace b = nidora::build;
  // Kept as a std::string so that the rows can append paths with +, which two C string literals do
  // not allow; the rows that begin with a literal wrap it in std::string for the same reason. The
  // appended paths bring their own leading slash, so the base is expected to end without one.
  // Italian pages differ by an "/it" segment: the manual is at the base plus "/docs" in English
  // and the base plus "/it/docs" in Italian.
  const std::string site = b::kWebsiteUrl;
  // clang-format off
  return {
      {"app.copyright", b::kCopyright, b::kCopyright},
      {"nav.home", "Home", "Home"},
      {"nav.dashboard", "Dashboard", "Dashboard"},
      {"nav.switches", "Switches", "Comandi"},
      {"nav.temperatures", "Temperatures", "Temperature"},
      {"nav.settings", "Settings", "Impostazioni"},
      {"nav.about", "About", "Info"},
      {"nav.rooms", "Rooms", "Stanze"},
      {"nav.scenes", "Scenes", "Scenari"},
      {"nav.utility", "Utility", "Consumi"},
      {"nav.weather", "Weather", "Meteo"},
      {"page.rooms.title", "Rooms", "Stanze"},
      {"page.scenes.title", "Scenes", "Scenari"},
      {"page.utility.title", "Utility", "Consumi"},
      {"page.weather.title", "Weather", "Meteo"},
      {"device.none.rooms", "No rooms yet.\nIn Domoticz, make rooms under Setup > More Options > Plans and add devices to them.", "Nessuna stanza.\nIn Domoticz le stanze si creano in Impostazioni > Altre opzioni > Planimetrie, aggiungendovi i dispositivi."},
      {"device.none.scenes", "No scenes or groups.\nIn Domoticz, make them on the Scenes page.", "Nessuno scenario o gruppo.\nIn Domoticz si creano nella pagina Scenari."},
      {"device.none.utility", "No meters or counters on this server.", "Nessun contatore su questo server."},
      {"device.none.weather", "No weather sensors on this server.", "Nessun sensore meteo su questo server."},
      {"device.none.room", "No devices in this room.", "Nessun dispositivo in questa stanza."},
      {"room.devices", "%d devices", "%d dispositivi"},
      {"room.devices.one", "1 device", "1 dispositivo"},
      {"rooms.loading", "Loading rooms…", "Caricamento stanze…"},
      {"rooms.error", "Could not read the rooms: %v\nPress F5 to try again.", "Impossibile leggere le stanze: %v\nPremi F5 per riprovare."},
      {"rooms.back", "Back to Rooms", "Torna alle stanze"},
      {"search.open", "Search", "Cerca"},
      {"search.name", "Search devices", "Cerca dispositivi"},
      {"search.placeholder", "Search devices (Ctrl+F)", "Cerca dispositivi (Ctrl+F)"},
      {"search.close", "Close search", "Chiudi ricerca"},
      {"search.matches", "%d devices match", "%d dispositivi corrispondono"},
      {"search.matches.one", "1 device matches", "1 dispositivo corrisponde"},
      {"search.none", "No device matches “%s”.", "Nessun dispositivo corrisponde a “%s”."},
      {"sort.name", "Sort", "Ordina"},
      {"sort.server", "Server order", "Ordine del server"},
      {"sort.by_name", "Name", "Nome"},
      {"sort.last_update", "Last update (newest first)", "Ultimo aggiornamento (più recenti)"},
      {"sort.kind", "Kind", "Tipo"},
      {"page.home.title", "Home", "Home"},
      {"page.dashboard.title", "Dashboard", "Dashboard"},
      {"page.switches.title", "Switches", "Comandi"},
      {"page.temperatures.title", "Temperatures", "Temperature"},
      {"page.settings.title", "Settings", "Impostazioni"},
      {"page.about.title", "About", "Info"},
      {"device.loading", "Loading...", "Caricamento..."},
      {"device.none.found", "No devices found", "Nessun dispositivo trovato"},
      {"device.none.favorites", "No favourite devices.\nMark devices as favourite in Domoticz.", "Nessun dispositivo preferito.\nSegna i dispositivi come preferiti in Domoticz."},
      {"device.error", "Error: %v", "Errore: %v"},
      {"link.where.home", "home network", "rete di casa"},
      {"link.where.remote", "remote", "remoto"},
      {"link.connecting", "Connecting…", "Connessione…"},
      {"link.connecting.detail", "Connecting to %s", "Connessione a %s in corso"},
      {"link.signing_in", "Signing in…", "Accesso…"},
      {"link.signing_in.detail", "Signing in to %s", "Accesso a %s in corso"},
      {"link.connected", "Connected", "Connesso"},
      {"link.connected.read_only", "Connected, read-only", "Connesso, sola lettura"},
      {"link.connected.detail", "%s is answering", "%s risponde"},
      {"link.live", "live", "in diretta"},
      {"link.connected.live.detail", "%s is answering; changes made elsewhere show as they happen.", "%s risponde; i cambiamenti fatti altrove appaiono appena avvengono."},
      {"link.live.detail", "Changes made elsewhere show as they happen.", "I cambiamenti fatti altrove appaiono appena avvengono."},
      {"link.connected.read_only.detail", "Signed in to %s as a viewer: devices can be seen but not switched.", "Accesso a %s come visualizzatore: i dispositivi si vedono ma non si possono comandare."},
      {"link.offline", "Offline since %s", "Offline dalle %s"},
      {"link.offline.detail", "%s has not answered since %s", "%s non risponde dalle %s"},
      {"link.not_domoticz", "Not reachable here", "Non raggiungibile qui"},
      {"link.not_domoticz.banner", "Something other than %s answers at its address (another network?). Nothing was sent to it; Nidora tries again by itself. Add a remote address in Settings to reach the server from outside home.", "All'indirizzo di %s risponde qualcos'altro (un'altra rete?). Non gli è stato inviato nulla; Nidora riprova da solo. Aggiungi un indirizzo remoto nelle Impostazioni per raggiungere il server da fuori casa."},
      {"link.offline.banner", "%s has not answered since %s. Showing the last known state; Nidora reconnects by itself. Check that the server and the network are on.", "%s non risponde dalle %s. Viene mostrato l'ultimo stato noto; Nidora si riconnette da solo. Controlla che server e rete siano accesi."},
      {"link.retry", "Retry now", "Riprova ora"},
      {"link.keyring_wait", "Waiting for the keyring…", "In attesa del portachiavi…"},
      {"link.keyring_wait.detail", "Reading the password of %s from the system keyring. If the keyring is locked, unlock it.", "Lettura della password di %s dal portachiavi di sistema. Se il portachiavi è bloccato, sbloccalo."},
      {"link.keyring_failed", "Password unavailable", "Password non disponibile"},
      {"link.keyring_failed.banner", "The system keyring did not give the password of %s. Unlock the keyring, then try again.", "Il portachiavi di sistema non ha fornito la password di %s. Sblocca il portachiavi, poi riprova."},
      {"link.certificate", "Certificate not trusted", "Certificato non attendibile"},
      {"link.certificate.banner", "The certificate of %s is not signed by an authority this computer trusts. Nothing was sent. Review it and trust it if it is your server's.", "Il certificato di %s non è firmato da un'autorità riconosciuta da questo computer. Non è stato inviato nulla. Controllalo e dagli fiducia se è quello del tuo server."},
      {"link.certificate_changed", "Certificate changed", "Certificato cambiato"},
      {"link.certificate_changed.banner", "%s shows another certificate than the one you trusted: it was replaced, or someone is intercepting the connection. Nothing was sent.", "%s mostra un certificato diverso da quello a cui hai dato fiducia: è stato sostituito, oppure qualcuno sta intercettando la connessione. Non è stato inviato nulla."},
      {"link.certificate.review", "Review certificate", "Controlla certificato"},
      {"certificate.review.title", "Trust this certificate?", "Dare fiducia a questo certificato?"},
      {"certificate.review.new", "%s (%s) shows a certificate that this computer cannot verify (normal for a home server: Domoticz makes one of its own).\n\nSHA-256 fingerprint:\n%s\n\nCompare it with the fingerprint of the certificate on your server. Trust it only if they match: from then on Nidora accepts exactly this certificate for this server.", "%s (%s) mostra un certificato che questo computer non può verificare (normale per un server di casa: Domoticz ne crea uno suo).\n\nImpronta SHA-256:\n%s\n\nConfrontala con l'impronta del certificato sul tuo server. Dagli fiducia solo se coincidono: da allora Nidora accetterà esattamente questo certificato per questo server."},
      {"certificate.review.changed", "%s (%s) now shows another certificate than the one you trusted. This happens when the server got a new certificate, or when someone is intercepting the connection.\n\nNew SHA-256 fingerprint:\n%s\n\nTrust the new certificate only if you replaced it on the server yourself and the fingerprints match.", "%s (%s) ora mostra un certificato diverso da quello a cui hai dato fiducia. Succede quando il server ha un nuovo certificato, oppure quando qualcuno intercetta la connessione.\n\nNuova impronta SHA-256:\n%s\n\nDai fiducia al nuovo certificato solo se lo hai sostituito tu sul server e le impronte coincidono."},
      {"certificate.review.trust", "Trust this certificate", "Dai fiducia a questo certificato"},
      {"certificate.review.failed", "The certificate could not be saved: %v", "Il certificato non è stato salvato: %v"},
      {"link.refused", "Sign-in refused", "Accesso rifiutato"},
      {"link.refused.credentials", "%s refused the sign-in. Check the user name and password in Settings.", "%s ha rifiutato l'accesso. Controlla nome utente e password nelle Impostazioni."},
      {"link.refused.two_factor", "%s asks for the code of your authenticator app.", "%s chiede il codice della tua app di autenticazione."},
      {"link.open_settings", "Open Settings", "Apri Impostazioni"},
      {"link.enter_code", "Enter code", "Inserisci codice"},
      {"link.code.title", "Two-factor sign-in", "Accesso a due fattori"},
      {"link.code.prompt", "Code from the authenticator app for %s:", "Codice dell'app di autenticazione per %s:"},
      {"link.a11y", "Connection: %s", "Connessione: %s"},
      {"link.banner.a11y", "Connection problem", "Problema di connessione"},
      {"command.offline", "Not sent: the server is offline. Nidora reconnects by itself; try again when it is back.", "Non inviato: il server è offline. Nidora si riconnette da solo; riprova quando sarà di nuovo raggiungibile."},
      {"command.server_changed", "Not sent: another server is shown now. Open the controls again from its card.", "Non inviato: ora è mostrato un altro server. Riapri i comandi dalla sua scheda."},
      {"command.device_gone", "Not sent: this device is no longer on the server.", "Non inviato: questo dispositivo non è più sul server."},
      {"command.not_allowed", "Not allowed for this user: ask the server's administrator for the right to switch devices.", "Non consentito a questo utente: chiedi all'amministratore del server il permesso di comandare i dispositivi."},
      {"command.failed", "%s: command not carried out (%v)", "%s: comando non eseguito (%v)"},
      {"device.signed_out", "Not signed in: the server refused the sign-in. Check the user name and password in Settings.", "Accesso non eseguito: il server ha rifiutato le credenziali. Controlla nome utente e password nelle Impostazioni."},
      {"command.signed_out", "Not sent: the server refused the sign-in. Check the user name and password in Settings.", "Non inviato: il server ha rifiutato l'accesso. Controlla nome utente e password nelle Impostazioni."},
      {"device.certificate", "Not connected: the server's certificate is not trusted yet. Review it from the message above.", "Non connesso: il certificato del server non è ancora attendibile. Controllalo dal messaggio qui sopra."},
      {"device.keyring", "Waiting for the password from the system keyring. Unlock the keyring if it asks, or try again from the message above.", "In attesa della password dal portachiavi di sistema. Sblocca il portachiavi se lo chiede, o riprova dal messaggio qui sopra."},
      {"device.not_domoticz", "Something other than the server answers at its address. Nidora tries again by itself.", "All'indirizzo del server risponde qualcos'altro. Nidora riprova da solo."},
      {"device.offline", "The server is offline. Nidora reconnects by itself and shows the devices as soon as it answers.", "Il server è offline. Nidora si riconnette da solo e mostra i dispositivi appena risponde."},
      {"shell.menu", "Menu", "Menu"},
      {"shell.refresh", "Refresh", "Aggiorna"},
      {"shell.errors", "Errors", "Errori"},
      {"shell.servers", "Servers", "Server"},
      {"settings.form.test.fail.no_answer", "❌ Nothing answers at %s. Check the host and the port, and that Domoticz is running and reachable from this device.", "❌ Nessuna risposta da %s. Controlla host e porta, e che Domoticz sia in funzione e raggiungibile da questo dispositivo."},
      {"settings.form.test.fail.timeout", "❌ %s did not answer within 5 seconds. Check the host and the port; a server on another network may be out of reach.", "❌ %s non ha risposto entro 5 secondi. Controlla host e porta; un server su un'altra rete potrebbe non essere raggiungibile."},
      {"settings.form.test.fail.certificate", "❌ The server's certificate is not signed by an authority this computer trusts (Domoticz makes one of its own). If this is your server, compare this SHA-256 fingerprint with the one of its certificate, then trust it:\n%s", "❌ Il certificato del server non è firmato da un'autorità riconosciuta da questo computer (Domoticz ne crea uno suo). Se è il tuo server, confronta questa impronta SHA-256 con quella del suo certificato, poi dagli fiducia:\n%s"},
      {"settings.form.test.fail.certificate_changed", "❌ The server shows another certificate than the one you trusted. If you replaced it on the server, compare this SHA-256 fingerprint and trust the new one; if not, someone may be intercepting the connection:\n%s", "❌ Il server mostra un certificato diverso da quello a cui hai dato fiducia. Se lo hai sostituito sul server, confronta questa impronta SHA-256 e dai fiducia al nuovo; altrimenti qualcuno potrebbe intercettare la connessione:\n%s"},
      {"settings.form.trust_certificate", "Trust this certificate", "Dai fiducia a questo certificato"},
      {"settings.form.certificate", "Trusted certificate (SHA-256):\n%s", "Certificato attendibile (SHA-256):\n%s"},
      {"settings.form.certificate.forget", "Forget", "Dimentica"},
      {"settings.form.certificate.forget.a11y", "Forget the trusted certificate", "Dimentica il certificato attendibile"},
      {"settings.form.test.fail.tls", "❌ HTTPS could not be set up on this port. Check the port (Domoticz answers HTTPS on 443 or 8443) or turn HTTPS off.", "❌ Impossibile stabilire HTTPS su questa porta. Controlla la porta (Domoticz risponde in HTTPS su 443 o 8443) o disattiva HTTPS."},
      {"settings.form.test.fail.credentials_needed", "❌ The server asks for a user name and password: enter those of a Domoticz user.", "❌ Il server richiede nome utente e password: inserisci quelli di un utente Domoticz."},
      {"settings.form.test.fail.credentials", "❌ User name or password not accepted. Check them in Domoticz under Setup > Users.", "❌ Nome utente o password non accettati. Controllali in Domoticz in Setup > Utenti."},
      {"settings.form.test.fail.plain_http", "❌ The server refused the sign-in over plain HTTP. Turn on \"Use HTTPS/SSL\" (Domoticz answers HTTPS on 443 or 8443), or allow Basic authentication over HTTP in Domoticz's security settings. Also check user name and password.", "❌ Il server ha rifiutato l'accesso su HTTP semplice. Attiva \"Usa HTTPS/SSL\" (Domoticz risponde in HTTPS su 443 o 8443), oppure consenti l'autenticazione Basic su HTTP nelle impostazioni di sicurezza di Domoticz. Controlla anche nome utente e password."},
      {"settings.form.test.fail.two_factor", "❌ This user signs in with a second factor: type the code of the authenticator app in the field below and test again.", "❌ Questo utente accede con un secondo fattore: scrivi il codice dell'app di autenticazione nel campo qui sotto e ripeti il test."},
      {"settings.form.code", "Authenticator code", "Codice di autenticazione"},
      {"settings.form.remote", "Also reachable from outside home (remote address)", "Raggiungibile anche da fuori casa (indirizzo remoto)"},
      {"settings.form.remote.host", "Remote host", "Host remoto"},
      {"settings.form.remote.host.hint", "e.g. home.example.org", "es. casa.esempio.it"},
      {"settings.form.remote.port", "Remote port", "Porta remota"},
      {"settings.form.saving", "Saving… (the system keyring may ask to be unlocked)", "Salvataggio… (il portachiavi di sistema potrebbe chiedere di essere sbloccato)"},
      {"settings.general.saving", "Saving…", "Salvataggio…"},
      {"settings.form.remote.plain_warning", "Without HTTPS, anyone on the way across the internet can read your sign-in and every command. Use HTTPS for the remote address.", "Senza HTTPS, chiunque lungo il percorso in internet può leggere l'accesso e ogni comando. Usa HTTPS per l'indirizzo remoto."},
      {"settings.form.basic_http", "Send the password readable over HTTP (Basic authentication)", "Invia la password leggibile su HTTP (autenticazione Basic)"},
      {"settings.form.basic_http.tip", "Only for a server that allows Basic authentication over plain HTTP. Anyone who can see the network traffic can read the password. Without it, the program signs in like Domoticz's own web pages.", "Solo per un server che consente l'autenticazione Basic su HTTP semplice. Chiunque veda il traffico di rete può leggere la password. Senza, il programma accede come le pagine web di Domoticz."},
      {"settings.form.test.home", "Home address:", "Indirizzo di casa:"},
      {"settings.form.test.remote", "Remote address:", "Indirizzo remoto:"},
      {"settings.form.test.fail.not_domoticz", "❌ Something answered at %s, but not Domoticz. Check the port.", "❌ A %s ha risposto qualcosa che non è Domoticz. Controlla la porta."},
      {"settings.form.test.fail.bad_address", "❌ The host is not valid: enter a name or an IP address, without http://, port or path.", "❌ Host non valido: inserisci un nome o un indirizzo IP, senza http://, porta o percorso."},
      {"settings.form.save.fail.title", "Server not saved", "Server non salvato"},
      {"settings.general.save.fail.title", "Settings not saved", "Impostazioni non salvate"},
      {"settings.backend.delete.fail", "❌ Could not delete: %v", "❌ Eliminazione non riuscita: %v"},
      {"settings.backend.edit.a11y", "Edit %s", "Modifica %s"},
      {"settings.backend.delete.a11y", "Delete %s", "Elimina %s"},
      {"settings.backend.status.active", "active", "attivo"},
      {"settings.backend.status.enabled", "enabled", "abilitato"},
      {"settings.backend.status.disabled", "disabled", "disabilitato"},
      {"about.update_check.privacy", "Update check: once a day (unless turned off in Settings) Nidora asks %s whether a newer version exists. It sends only its version (%s), the platform (%s) and your time zone (%s).", "Controllo aggiornamenti: una volta al giorno (se non disattivato nelle Impostazioni) Nidora chiede a %s se esiste una versione più recente. Invia solo la sua versione (%s), la piattaforma (%s) e il tuo fuso orario (%s)."},
      {"card.action.controls", "Controls", "Controlli"},
      {"control.on", "On", "Accendi"},
      {"control.off", "Off", "Spegni"},
      {"control.level", "Level", "Livello"},
      {"control.position", "Position", "Posizione"},
      {"control.open", "Open", "Apri"},
      {"control.stop", "Stop", "Ferma"},
      {"control.close", "Close", "Chiudi"},
      {"control.press", "Press", "Premi"},
      {"control.activate", "Activate", "Attiva"},
      {"control.setpoint.down", "Lower the set-point", "Abbassa la temperatura impostata"},
      {"control.setpoint.up", "Raise the set-point", "Alza la temperatura impostata"},
      {"control.close_panel", "Done", "Fatto"},
      {"control.failed", "❌ The server refused: %v", "❌ Il server ha rifiutato: %v"},
      {"control.color.warm", "Warm white", "Bianco caldo"},
      {"control.color.cold", "Cold white", "Bianco freddo"},
      {"control.color.red", "Red", "Rosso"},
      {"control.color.green", "Green", "Verde"},
      {"control.color.blue", "Blue", "Blu"},
      {"control.color.purple", "Purple", "Viola"},
      {"passcode.title", "Protected device", "Dispositivo protetto"},
      {"passcode.prompt", "\"%s\" is protected. Enter the device passcode set in Domoticz:", "\"%s\" è protetto. Inserisci il codice dei dispositivi impostato in Domoticz:"},
      {"passcode.wrong", "Wrong passcode for \"%s\". Enter the device passcode set in Domoticz (Setup > Settings > Security):", "Codice errato per \"%s\". Inserisci il codice dei dispositivi impostato in Domoticz (Setup > Impostazioni > Sicurezza):"},
      {"passcode.cancelled", "no passcode given", "nessun codice inserito"},
      {"card.action.toggle", "Toggle", "Commuta"},
      {"card.read_only", "read-only", "sola lettura"},
      {"card.mixed", "Mixed", "Misto"},
      {"card.action.open", "Open", "Apri"},
      {"card.action.history", "History", "Storico"},
      {"card.action.favourite", "Favourite", "Preferito"},
      {"config.error.duplicate_id", "The settings file lists the server \"%s\" with the id \"%s\" of an earlier server: it is not used, so that the two never share a password. Give it an id of its own in the file.", "Il file delle impostazioni elenca il server \"%s\" con l'id \"%s\" di un server precedente: non viene usato, così i due non condividono mai una password. Dagli un id suo nel file."},
      {"config.error.unreadable", "The settings file %s could not be read (%v). Nidora started with default settings and will not overwrite the file: fix or move it, then restart Nidora.", "Il file delle impostazioni %s non è leggibile (%v). Nidora è partita con le impostazioni predefinite e non sovrascriverà il file: correggilo o spostalo, poi riavvia Nidora."},
      {"about.manual.label", "📖  User Manual", "📖  Manuale d'uso"},
      {"about.manual.hint", "Installation guide, configuration and usage", "Guida all'installazione, configurazione e utilizzo"},
      {"about.manual.url", site + "/docs", site + "/it/docs"},
      {"about.title", "Nidora", "Nidora"},
      {"about.subtitle", "Your smart home, always in your pocket.", "La tua casa smart, sempre in tasca."},
      {"about.desc", "Nidora is a free multi-platform app that lets you monitor and control your home automation system directly from your smartphone or tablet — wherever you are.", "Nidora è un'app gratuita e multi-piattaforma che ti permette di monitorare e controllare il tuo sistema domotico direttamente dallo smartphone o tablet — ovunque tu sia."},
      {"about.features.title", "What you can do", "Cosa puoi fare"},
      {"about.feature.1", "📊  View all your devices at a glance", "📊  Visualizza tutti i tuoi dispositivi a colpo d'occhio"},
      {"about.feature.2", "💡  Control lights, switches and shutters", "💡  Controlla luci, interruttori e tapparelle"},
      {"about.feature.3", "🌡  Monitor temperatures and sensors", "🌡  Monitora temperature e sensori"},
      {"about.feature.4", "🔔  Manage your alarm panel", "🔔  Gestisci il pannello allarme"},
      {"about.feature.5", "📈  Browse device history", "📈  Consulta la storia dei dispositivi"},
      {"about.feature.6", "🔄  Automatic background refresh", "🔄  Aggiornamento automatico in background"},
      {"about.compatible.title", "Compatible with", "Compatibile con"},
      {"about.compatible.body", "Domoticz  •  (more coming soon)", "Domoticz  •  (altri in arrivo)"},
      {"about.link.label", std::string("🌐  Visit ") + b::kWebsiteHost, std::string("🌐  Visita ") + b::kWebsiteHost},
      {"about.link.url", site, site + "/it/"},
      {"about.feedback", "Feedback, suggestions or bug reports? We'd love to hear from you!", "Hai feedback, suggerimenti o segnalazioni? Scrivici!"},
      {"about.feedback.mail", std::string("📧  ") + b::kFeedbackEmail, std::string("📧  ") + b::kFeedbackEmail},
      {"about.disclaimer.body", "⚠️  Nidora is an independent, unofficial app, not affiliated with Domoticz, provided \"as is\" with no warranty of any kind. Use it at your own risk — especially for controlling alarms or smart locks, which should never be your only home security system. The developer is not liable for damages, malfunctions or losses arising from the use of this app.", "⚠️  Nidora è un'app indipendente e non ufficiale, non affiliata a Domoticz, fornita \"così com'è\" senza garanzie di alcun tipo. L'uso è a tuo rischio — soprattutto per il controllo di allarmi e serrature smart, che non devono mai essere l'unico sistema di sicurezza della tua abitazione. Lo sviluppatore non è responsabile per danni, malfunzionamenti o perdite derivanti dall'uso dell'app."},
      {"about.disclaimer.link.label", "📄  Read the full disclaimer", "📄  Leggi il disclaimer completo"},
      {"about.disclaimer.link.url", site + "/disclaimer.html", site + "/it/disclaimer.html"},
      {"settings.backend.section", "Backend", "Backend"},
      {"settings.general.section", "General", "Generale"},
      {"settings.backend.configured", "Configured backends:", "Backend configurati:"},
      {"settings.backend.none", "No real backends configured", "Nessun backend reale configurato"},
      {"settings.backend.add.domoticz", "Add Domoticz", "Aggiungi Domoticz"},
      {"settings.backend.mock.label", "Mock  [demo data]", "Mock  [dati demo]"},
      {"settings.backend.mock.builtin", "(built-in)", "(integrato)"},
      {"settings.backend.active.badge", "ACTIVE", "ATTIVO"},
      {"settings.backend.delete.title", "Delete backend", "Elimina backend"},
      {"settings.backend.delete.msg", "Delete '%s'?", "Eliminare '%s'?"},
      {"settings.general.body", "General application settings", "Impostazioni generali dell'applicazione"},
      {"settings.general.refresh_interval", "Device refresh interval", "Intervallo aggiornamento dispositivi"},
      {"settings.general.language", "Language", "Lingua"},
      {"settings.general.theme", "Theme", "Tema"},
      {"settings.general.theme.system", "System (auto)", "Sistema (auto)"},
      {"settings.general.theme.light", "Light", "Chiaro"},
      {"settings.general.theme.dark", "Dark", "Scuro"},
      {"settings.language.restart.title", "Restart required", "Riavvio necessario"},
      {"settings.language.restart.msg", "Language saved. Close and reopen the app to apply the new language.", "Lingua salvata. Chiudi e riapri l'app per applicare la nuova lingua."},
      {"settings.form.title", "Configure Domoticz", "Configura Domoticz"},
      {"settings.form.save", "Save", "Salva"},
      {"settings.form.cancel", "Cancel", "Annulla"},
      {"settings.form.name", "Name", "Nome"},
      {"settings.form.host", "Host / IP", "Host / IP"},
      {"settings.form.port", "Port", "Porta"},
      {"settings.form.username", "Username", "Utente"},
      {"settings.form.password", "Password", "Password"},
      {"settings.form.name.hint", "Display name (e.g. Home)", "Nome visualizzato (es. Casa)"},
      {"settings.form.host.hint", "IP or hostname (e.g. 192.168.1.100)", "IP o hostname (es. 192.168.1.100)"},
      {"settings.form.port.hint", "Port (default 8080)", "Porta (default 8080)"},
      {"settings.form.username.hint", "Username (optional)", "Nome utente (opzionale)"},
      {"settings.form.password.hint", "Password (optional)", "Password (opzionale)"},
      {"settings.form.password.missing", "⚠ Password missing — please re-enter", "Password mancante - reinserirla"},
      {"settings.form.password.lost_warning", "Password not available (possibly lost after app reinstall). Please re-enter the password to restore connectivity.", "Password non disponibile. Reinserire la password per ripristinare la connessione."},
      {"settings.form.ssl", "Use HTTPS/SSL", "Usa HTTPS/SSL"},
      {"settings.form.active", "Set as active backend", "Imposta come backend attivo"},
      {"settings.form.test", "Test Connection", "Testa connessione"},
      {"settings.form.port.invalid", "❌ Invalid port", "Porta non valida"},
      {"settings.form.testing", "⏳ Connecting...", "Connessione in corso..."},
      {"settings.form.test.ok", "✅ Connection successful!", "Connessione riuscita!"},
      {"settings.form.test.fail", "❌ %v", "%v"},
      {"settings.form.save.fail", "❌ Save failed: %v", "Salvataggio fallito: %v"},
      {"update.title", "Update available", "Aggiornamento disponibile"},
      {"update.version_line", "Version %s is available (%s)", "È disponibile la versione %s (%s)"},
      {"update.btn.close", "Not now", "Non ora"},
      {"update.btn.open", "See what's new", "Vedi le novità"},
      {"update.download.url", site + "/download.html", site + "/it/download.html"},
      {"alarm.dialog.title", "Security Panel", "Pannello Sicurezza"},
      {"alarm.current_state", "Current state", "Stato attuale"},
      {"alarm.pin.placeholder", "Enter PIN", "Inserire PIN"},
      {"alarm.action.arm_home", "Arm (Home)", "Arma (Casa)"},
      {"alarm.action.arm_away", "Arm (Away)", "Arma (Fuori)"},
      {"alarm.action.disarm", "Disarm", "Disarma"},
      {"alarm.action.cancel", "Cancel", "Annulla"},
      {"alarm.status.disarmed", "Disarmed", "Disarmato"},
      {"alarm.status.armed_home", "Armed — Home", "Armato (Casa)"},
      {"alarm.status.armed_away", "Armed — Away", "Armato (Fuori)"},
      {"alarm.status.alert", "⚠ ALERT", "⚠ ALERT"},
      {"alarm.status.unknown", "Unknown", "Sconosciuto"},
      {"settings.general.cardsize", "Card size", "Dimensione card"},
      {"settings.general.cardsize.hint", "Normal: 3 per row on mobile  •  Large: 2 per row", "Normale: 3 per riga su mobile  •  Grande: 2 per riga"},
      {"settings.general.cardsize.normal", "Normal (default)", "Normale (default)"},
      {"settings.general.cardsize.large", "Large", "Grande"},
      {"settings.general.updates", "Updates", "Aggiornamenti"},
      {"settings.general.update_check", "Enabled", "Abilitato"},
      {"settings.general.update_check.hint", "Automatically check once a day for new versions.", "Controlla automaticamente una volta al giorno la disponibilità di nuove versioni."},
      {"settings.general.update_check.now", "Check now", "Controlla ora"},
      {"settings.general.update_check.checking", "Checking...", "Verifica in corso..."},
      {"settings.general.update_check.uptodate", "You're up to date", "Sei già aggiornato"},
      {"settings.general.update_check.error", "Check failed: %v", "Controllo non riuscito: %v"},
      {"settings.general.save", "Save", "Salva"},
      {"settings.general.saved", "✓ Saved", "✓ Salvato"},
      {"history.dialog.title", "History", "Storico"},
      {"history.loading", "Loading history...", "Caricamento storico..."},
      {"history.empty", "No events found", "Nessun evento trovato"},
      {"history.close", "Close", "Chiudi"},
      {"history.total", "Total events", "Totale eventi"},
      {"history.group.summary", "%d events in %s", "%d eventi in %s"},
      {"app.name", "Nidora", "Nidora"},
      {"app.fullname", "Nidora - MultiPlatform Domoticz App", "Nidora - MultiPlatform Domoticz App"},
      {"app.version", "v0.1 beta", "v0.1 beta"},
      {"app.window.title", "Nidora - Multi-Platform App", "Nidora - App Multi-Piattaforma"},
      {"nav.users", "Users", "Utenti"},
      {"page.users.title", "Users", "Utenti"},
      {"device.loading.devices", "Loading devices...", "Caricamento dispositivi..."},
      {"device.command.error", "Command error: %v", "Errore comando: %v"},
      {"device.status.on", "On", "Acceso"},
      {"device.status.off", "Off", "Spento"},
      {"device.status.error", "Error", "Errore"},
      {"device.status.unknown", "Unknown", "Sconosciuto"},
      {"home.subtitle", "Favourites", "Preferiti"},
      {"dashboard.subtitle", "All Devices", "Tutti i dispositivi"},
      {"users.title", "User Management", "Gestione Utenti"},
      {"users.list.end", "--- End of user list ---", "--- Fine lista utenti ---"},
      {"users.user.prefix", "User", "Utente"},
      {"users.description", "Lorem ipsum dolor sit amet, consectetur adipiscing elit. Sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.", "Lorem ipsum dolor sit amet, consectetur adipiscing elit."},
      {"settings.general.font", "Font size", "Dimensione testo"},
      {"settings.general.wip", "(Font: in development)", "(Font: in sviluppo)"},
      {"settings.language.restart.now", "Restart now", "Riavvia ora"},
      {"settings.language.restart.later", "Later", "Piu' tardi"},
      {"footer.refresh", "Refresh", "Aggiorna"},
      {"alarm.pin.label", "PIN code", "Codice PIN"},
      {"alarm.choose_action", "Choose action:", "Scegli azione:"},
      {"settings.general.unsaved.hint", "Changes not yet saved", "Modifiche non ancora salvate"},
  };
  // clang-format on
}

// Both languages in one object, filled from the same rows in the same pass, so neither can be
// present without the other. The addresses of the two members also serve as the identity of a
// language: the current-language pointer holds one of them and CurrentLanguage compares against
// it. The object must therefore stay in one place, which the function-local static below provides.
// A further language needs a column in Row, a member here, a line in the loop, and its code in
// Available, SetLanguage and CurrentLanguage.
struct Catalogues {
  Catalogue en;
  Catalogue it;
  // Runs the whole expansion. The vector returned by rows() lives until the loop ends and is then
  // freed, so after construction the texts are held by the catalogues alone. Nothing is checked on
  // the way: an empty text would be stored and later returned as an empty string, not replaced by
  // the key.
  Catalogues() {
    // The reference is deliberately not const. With a const reference the std::move calls below
    // would still compile but would copy each string.
    for (auto& r : rows()) {
      // The key is copied here because the Italian entry still needs it; only the English text is
      // moved out. Where emplace meets a key that is already present it keeps the earlier entry,
      // so with a repeated key the first row would win in both languages and the later texts would
      // be ignored without any message.
      en.emplace(r.key, std::move(r.en));
      // Last use of the row, so the key can now be moved too. This line must stay after the
      // English one: the other way round, the English catalogue would be given keys that had
      // already been moved from, and lookups in it would miss.
      it.emplace(std::move(r.key), std::move(r.it));
    }
  }
};

// Sole access to the catalogues. Going through a function instead of a namespace-scope object
// removes the question of initialisation order: whoever calls first, even another file's static
// initialiser, finds the tables complete.
const Catalogues& catalogues() {
  // Built on the first call and reused afterwards. If several threads arrive at once, the language
  // rules let one of them build while the others wait. Being const, the object is not altered
  // later, which is why any number of threads can search it without a lock and why references and
  // pointers into it stay good until the statics are destroyed at exit.
  static const Catalogues c;
  return c;
}

// Built during static initialisation, before main and before any lookup.
const Catalogues& kBuiltAtStart = catalogues();

// The one piece of changeable state in the language code. It is returned by reference so that T,
// SetLanguage and CurrentLanguage all act on the same atomic and not on copies. The pointer is
// never null: it starts at a catalogue, and SetLanguage stores nothing but the address of one.
std::atomic<const Catalogue*>& current() {
  // English is in force until SetLanguage succeeds. The initialiser calls catalogues(), so the
  // tables are finished before the pointer to them exists, whichever of the two functions the
  // program reaches first.
  static std::atomic<const Catalogue*> c{&catalogues().en};
  return c;
}

}  // namespace

// The complete English table, whatever language is current. It is a reference to the shared
// object, not a copy, so it costs nothing to call and the result must be treated as read-only.
// Since both tables come from the same rows, the keys found here are also the keys of It().
const Catalogue& En() { return catalogues().en; }
// The complete Italian table, under the same terms: calling it does not select Italian, and its
// content does not depend on SetLanguage. The function shares its name with a member and with
// local iterators that differ from it only in case.
const Catalogue& It() { return catalogues().it; }

// The languages on offer, as code and display name, in a fixed order with English first. The codes
// must be ones that SetLanguage accepts; nothing ties the two together, so an entry added here
// alone could be offered but choosing it would return false. The list is built once and shared by
// reference.
const std::vector<LangEntry>& Available() {
  // Each language is named in its own words and not through T, so a reader can recognise theirs
  // even while the interface is in the other one.
  static const std::vector<LangEntry> langs = {{"en", "English"}, {"it", "Italiano"}};
  return langs;
}

// Looks a key up in the current language. With "nav.rooms" it gives "Rooms" in English and
// "Stanze" in Italian. An unknown key such as "nav.nothing" comes back unchanged, so a missing
// text shows up on screen as its key instead of as a blank or an exception. The function neither
// fills placeholders nor tries the other language.
std::string T(std::string_view key) {
  // Loaded once into a local, because the search and the comparison with end() must concern the
  // same catalogue. If the pointer were read again in between and another thread had just changed
  // the language, an iterator of one container would be compared with the end of the other.
  const Catalogue* strings = current().load(std::memory_order_acquire);
  // The key is passed as a view, without building a std::string for the search, so Catalogue has
  // to support lookup by string_view. The local it is an iterator and has nothing to do with the
  // Italian table.
  auto it = strings->find(key);
  // Both branches give a new string. A caller may therefore keep the result after the language
  // changes or after the key's own storage is gone; returning a view of the key would tie the
  // result to the caller's argument.
  return it == strings->end() ? std::string(key) : it->second;
}

// Selects the language for the whole process. Codes are compared exactly, so "IT", "it_IT" and an
// empty string are all refused with false, and the language in force stays as it was. A caller
// holding a longer locale name has to shorten it first. Texts on display are not refreshed from
// here.
bool SetLanguage(std::string_view code) {
  // Null means that no code matched; the pointer is settled completely before anything shared is
  // touched.
  const Catalogue* target = nullptr;
  // The address of the member inside the static object is taken, not that of a copy, since
  // CurrentLanguage recognises the language by this very address.
  if (code == "en") target = &catalogues().en;
  else if (code == "it") target = &catalogues().it;
  // Leaving before the store is what keeps null out of the shared pointer, and T dereferences that
  // pointer without a test.
  if (target == nullptr) return false;
  // Release here pairs with the acquire loads in T and CurrentLanguage: a thread that sees the new
  // pointer also sees the catalogue behind it fully built. A lookup running at this moment
  // finishes with whichever catalogue it had loaded; both remain in memory, so neither outcome is
  // invalid. When two threads set different languages, the later store stands.
  current().store(target, std::memory_order_release);
  // True means the code is known, not that something changed: selecting the language already in
  // force also returns true.
  return true;
}

// The code of the language in force, in the form SetLanguage takes, so it can be saved and passed
// back later. Before any successful SetLanguage it is "en".
std::string CurrentLanguage() {
  // Compares addresses, not contents. Whatever is not the Italian catalogue is reported as "en",
  // which is exact while there are two; a third language would be reported as English until it had
  // a test of its own here.
  return current().load(std::memory_order_acquire) == &catalogues().it ? "it" : "en";
}

}  // namespace nidora::i18n
