// The user guide's content, in Greek and English (item k of one language is
// item k of the other). Program labels stay in English, quoted “…” in
// English and «…» in Greek, exactly as the interface writes them.
import { downloadServer } from './downloadServer';

export interface GuideSection {
  /** The section's element id is "guide-" + id. */
  id: string;
  title: { el: string; en: string };
  items: { el: string[]; en: string[] };
}

export const guideSections: readonly GuideSection[] = [
  {
    id: 'start',
    title: { el: 'Ξεκινώντας', en: 'Getting started' },
    items: {
      el: [
        'Το Quillet δουλεύει και χωρίς λογαριασμό· τότε οι εργασίες σου μένουν μόνο σε αυτή τη συσκευή.',
        'Το «Sign in to sync» δημιουργεί λογαριασμό· από εκεί και πέρα οι λίστες σου συγχρονίζονται σε υπολογιστή, κινητό και web.',
        'Μπορείς να δουλεύεις και χωρίς σύνδεση· οι αλλαγές στέλνονται μόλις επανέλθει η σύνδεση (η πάνω μπάρα δείχνει «Offline» ή πόσες αλλαγές είναι «waiting»).',
        'Ξέχασες τον κωδικό σου; Πάτα «Forgot password?» στην οθόνη σύνδεσης.',
        'Για αλλαγή κωδικού: avatar πάνω δεξιά > «Change password». Πρώτα σου ζητά τον τρέχοντα κωδικό.',
        "Την έκδοσή σου και τα νέα κάθε έκδοσης τα βρίσκεις στο avatar > «What's new» ή στο κάτω μέρος αυτού του οδηγού. Εμφανίζονται και μόνα τους μία φορά μετά από κάθε ενημέρωση.",
        'Avatar > «Profile»: όνομα και επώνυμο (από αυτά βγαίνουν τα αρχικά σου) και χρώμα. Τα βλέπουν όσοι μοιράζονται λίστες μαζί σου.',
        'Avatar > «Delete account»: για επιβεβαίωση γράφεις το email σου. Οι προσωπικές σου λίστες διαγράφονται οριστικά, ενώ οι λίστες οργανισμών περνούν σε άλλον διαχειριστή.',
        'Σύνδεση με Google ή Microsoft γίνεται όταν εμφανίζονται τα αντίστοιχα κουμπιά στην οθόνη σύνδεσης.',
      ],
      en: [
        'Quillet works without an account; your tasks then stay on this device only.',
        '“Sign in to sync” creates an account; from then on your lists sync across your computer, phone and the web.',
        'You can keep working offline; your changes are sent as soon as the connection returns (the top bar shows “Offline” or how many changes are “waiting”).',
        'Forgot your password? Use “Forgot password?” on the sign-in screen.',
        'To change your password: avatar at the top right > “Change password”. It asks for your current password first.',
        "Your version and what is new in each version are under avatar > “What's new” or at the bottom of this guide. They also show once by themselves after each update.",
        'Avatar > “Profile”: your first and last name (your initials come from them) and a colour. People you share lists with see them.',
        'Avatar > “Delete account” asks you to type your email address to confirm. Your personal lists are deleted for good; organization lists move to another admin.',
        'You can sign in with Google or Microsoft when those buttons appear on the sign-in screen.',
      ],
    },
  },
  {
    id: 'tasks',
    title: { el: 'Λίστες και εργασίες', en: 'Lists and tasks' },
    items: {
      el: [
        'Το «New list» στην πλαϊνή στήλη φτιάχνει λίστα. Γράψε στο «Add a task» και πάτα Enter για να προσθέσεις εργασία.',
        'Ο κύκλος ολοκληρώνει μια εργασία· το αστέρι τη σημειώνει ως σημαντική.',
        'Έξυπνες λίστες: «Today», «Starred», «Scheduled» (εργασίες με ημερομηνία), «Assigned to me» και «All tasks».',
        'Σύρε εργασίες και λίστες για να αλλάξεις τη σειρά τους· στο κινητό πάτα και κράτα λίγο πριν σύρεις.',
        'Οι ολοκληρωμένες εργασίες μαζεύονται στο κάτω μέρος, κάτω από το κουμπί «Completed» με τον αριθμό τους. Το κουμπί τις δείχνει ή τις κρύβει, και κάθε λίστα θυμάται την επιλογή σου.',
        'Για μετονομασία λίστας πάτα τον τίτλο της, κάνε διπλό ή δεξί κλικ πάνω της στην πλαϊνή στήλη, ή διάλεξε «⋯» > «Rename list». Το Enter αποθηκεύει, το Esc ακυρώνει.',
        'Το «⋯» > «Delete list» διαγράφει μια λίστα (μόνο ο κάτοχός της ή διαχειριστής του οργανισμού).',
        'Δεξί κλικ σε εργασία: ολοκλήρωση, «Add to Today», αστέρι, γρήγορη προθεσμία (σήμερα, αύριο, επόμενη εβδομάδα), «Move to list», «Duplicate» (αντιγράφει και τα βήματα) και διαγραφή.',
        'Δεξί κλικ σε λίστα στην πλαϊνή στήλη: μετονομασία, κοινή χρήση και διαγραφή.',
      ],
      en: [
        '“New list” in the sidebar creates a list. Type in “Add a task” and press Enter to add a task.',
        'The circle completes a task; the star marks it as important.',
        'Smart lists: “Today”, “Starred”, “Scheduled” (tasks with a date), “Assigned to me” and “All tasks”.',
        'Drag tasks and lists to change their order; on a phone, press and hold briefly before dragging.',
        'Completed tasks gather at the bottom under the “Completed” button with their count. It shows or hides them, and each list remembers your choice.',
        'To rename a list, click its title, double-click or right-click it in the sidebar, or choose “⋯” > “Rename list”. Enter saves, Esc cancels.',
        '“⋯” > “Delete list” deletes a list (its owner or an organization admin only).',
        'Right-click a task to complete it, “Add to Today”, star it, give it a quick due date (today, tomorrow, next week), “Move to list”, “Duplicate” it (its steps are copied too) or delete it.',
        'Right-click a list in the sidebar to rename, share or delete it.',
      ],
    },
  },
  {
    id: 'details',
    title: { el: 'Λεπτομέρειες εργασίας', en: 'Task details' },
    items: {
      el: [
        'Πάτα μια εργασία για να ανοίξουν οι λεπτομέρειές της δεξιά (σε πλήρη οθόνη στο κινητό).',
        'Ο κύκλος δίπλα στον τίτλο ολοκληρώνει την εργασία κι από εκεί.',
        'Τα βήματα χωρίζουν μια εργασία σε μικρότερα κομμάτια· η λίστα δείχνει την πρόοδο, π.χ. «2 of 5».',
        'Προθεσμία: «Today», «Tomorrow», «Next week» ή όποια μέρα θέλεις από το ημερολόγιο.',
        'Η υπενθύμιση παίρνει μέρα και ώρα. Σε ειδοποιεί ακόμα κι όταν το Quillet είναι κλειστό στην εφαρμογή Android, στην εφαρμογή της αρχικής οθόνης του iPhone και στους περισσότερους browsers· η εφαρμογή Windows ειδοποιεί όσο είναι ανοιχτή. Επίτρεψε τις ειδοποιήσεις όταν σου ζητηθεί.',
        'Επανάληψη κάθε μέρα, εβδομάδα, μήνα ή χρόνο: όταν ολοκληρώνεις την εργασία, δημιουργείται η επόμενη.',
        'Σε κοινή λίστα μπορείς να αναθέσεις μια εργασία σε κάποιον· τότε εμφανίζεται στο δικό του «Assigned to me».',
        'Στις σημειώσεις γράφεις ό,τι άλλο θέλεις να κρατήσεις μαζί με την εργασία.',
      ],
      en: [
        'Click a task to open its details on the right (full screen on phones).',
        'The circle next to the title completes the task there too.',
        'Steps break a task into smaller parts; the list shows your progress, such as “2 of 5”.',
        'Due date: “Today”, “Tomorrow”, “Next week” or any day from the calendar.',
        'A reminder takes a day and a time. It notifies you even while Quillet is closed in the Android app, in an iPhone Home Screen app and in most browsers; the Windows app notifies you while it is open. Allow notifications when asked.',
        'Repeat daily, weekly, monthly or yearly: completing the task creates the next one.',
        'In a shared list you can assign a task to someone; it then shows up in their “Assigned to me”.',
        'Notes hold anything else you want to keep with the task.',
      ],
    },
  },
  {
    id: 'share',
    title: { el: 'Κοινή χρήση λίστας', en: 'Sharing a list' },
    items: {
      el: [
        'Το «Share» σε ανοιχτή λίστα παίρνει ένα email και ρόλο: «Editor» (αλλάζει εργασίες) ή «Viewer» (μόνο ανάγνωση).',
        'Όποιος δεν έχει λογαριασμό παίρνει πρόσκληση σε αναμονή και μπαίνει στη λίστα όταν εγγραφεί με αυτό το email. Την πρόσκληση μπορείς να την ακυρώσεις.',
        'Ο κάτοχος μπορεί να δώσει τη λίστα σε άλλο μέλος με το «Make owner».',
        'Οι αλλαγές των άλλων εμφανίζονται μέσα σε λίγα δευτερόλεπτα.',
      ],
      en: [
        '“Share” on an open list takes an email address and a role: “Editor” (can change tasks) or “Viewer” (read only).',
        'Someone without an account gets a pending invitation and joins when they sign up with that address. You can cancel the invitation.',
        'The owner can hand the list over to another member with “Make owner”.',
        "Other people's changes show up within seconds.",
      ],
    },
  },
  {
    id: 'org',
    title: { el: 'Οργανισμοί', en: 'Organizations' },
    items: {
      el: [
        'Το «New organization» στο κάτω μέρος της πλαϊνής στήλης φτιάχνει οργανισμό· οι λίστες του εμφανίζονται κάτω από το όνομά του.',
        'Οι ρόλοι «Owner» και «Admin» ελέγχουν όλες τις λίστες του οργανισμού· ένα «Member» βλέπει όσες λίστες του οργανισμού μοιράστηκαν μαζί του.',
        'Πάτα το όνομα του οργανισμού για να δεις τα μέλη, τους ρόλους τους και το ιστορικό ενεργειών.',
        'Όσοι δεν έχουν λογαριασμό παίρνουν πρόσκληση, όπως και στις λίστες.',
      ],
      en: [
        '“New organization” at the bottom of the sidebar creates one; its lists appear under its name.',
        "“Owner” and “Admin” control every list of the organization; a “Member” sees the organization's lists shared with them.",
        "Click the organization's name to see its members, their roles and the activity log.",
        'People without an account get an invitation, just as with lists.',
      ],
    },
  },
  {
    id: 'backup',
    title: { el: 'Αντίγραφο ασφαλείας', en: 'Backup and restore' },
    items: {
      el: [
        'Το εικονίδιο με το κουτί πάνω δεξιά > «Download» αποθηκεύει ένα αρχείο Quillet-backup-ημερομηνία.json με όλες τις λίστες, τις εργασίες και τα βήματά σου.',
        'Για επαναφορά: το ίδιο εικονίδιο > «Choose file», διάλεξε το αρχείο και μετά «Restore».',
        'Η επαναφορά προσθέτει τις λίστες ως νέες στο «My lists»· δεν αλλάζει και δεν διαγράφει τίποτα, και μια λίστα με όνομα που υπάρχει ήδη παίρνει την ένδειξη «(restored)».',
        'Οι κοινές λίστες επιστρέφουν ως δικές σου, χωρίς μέλη· μοιράσου τες ξανά αν χρειάζεται.',
      ],
      en: [
        'The box icon at the top right > “Download” saves a file named Quillet-backup-date.json with all your lists, tasks and steps.',
        'To restore: the same icon > “Choose file”, pick the file, then “Restore”.',
        'A restore adds the lists as new lists under “My lists”; it changes and deletes nothing, and a list whose name already exists gets “(restored)”.',
        'Shared lists come back as your own, without members; share them again if needed.',
      ],
    },
  },
  {
    id: 'devices',
    title: { el: 'Εγκατάσταση σε συσκευές', en: 'Installing on your devices' },
    items: {
      el: [
        `Windows: κατέβασε το πρόγραμμα εγκατάστασης από το ${downloadServer} και άνοιξέ το.`,
        "Ενημερώσεις: avatar > «Check for updates» (ή «What's new» > «Check for updates») και μετά «Download»· άνοιξε το αρχείο και η νέα έκδοση εγκαθίσταται πάνω από την παλιά, ενώ οι εργασίες σου μένουν ως έχουν. Οι εφαρμογές Windows και Android ελέγχουν και μόνες τους μία φορά τη μέρα και δείχνουν κουμπί «Update» πάνω δεξιά. Η web εφαρμογή ενημερώνεται μόνη της· αρκεί μια ανανέωση της σελίδας.",
        'Android: εγκατέστησε την εφαρμογή (έρχεται στο Google Play)· μέχρι τότε χρησιμοποίησε την web εφαρμογή.',
        'iPhone: άνοιξε την web εφαρμογή στο Safari και διάλεξε «Add to Home Screen». Για υπενθυμίσεις άνοιξέ την από την αρχική οθόνη, βάλε μια υπενθύμιση και επίτρεψε τις ειδοποιήσεις.',
        'Web: δουλεύει σε κάθε σύγχρονο browser, χωρίς εγκατάσταση.',
        'Αν κάτι πάει στραβά, το Quillet δείχνει «Something went wrong» με κουμπί επαναφόρτωσης· δεν χάνεται καμία εργασία.',
        'Για γρήγορες διορθώσεις, το Quillet στέλνει τις τεχνικές λεπτομέρειες ενός σφάλματος και ποια εφαρμογή (web, Windows, Android, iPhone) και έκδοση χρησιμοποιείς — ποτέ το περιεχόμενο των εργασιών σου.',
      ],
      en: [
        `Windows: download the installer from ${downloadServer} and run it.`,
        "Updates: avatar > “Check for updates” (or “What's new” > “Check for updates”), then “Download”; open the file and the new version installs over the old one, and your tasks stay as they are. The Windows and Android apps also check once a day by themselves and show an “Update” button at the top right. The web app updates itself; a reload is enough.",
        'Android: install the app (coming to Google Play); until then, use the web app.',
        'iPhone: open the web app in Safari and choose “Add to Home Screen”. For reminders, open it from the Home Screen, set a reminder and allow notifications.',
        'Web: works in any modern browser, with nothing to install.',
        'If something goes wrong, Quillet shows “Something went wrong” with a reload button; no tasks are lost.',
        'To fix problems quickly, Quillet sends the technical details of an error and which app (web, Windows, Android, iPhone) and version you use — never the content of your tasks.',
      ],
    },
  },
];
