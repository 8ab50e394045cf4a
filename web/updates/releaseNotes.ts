// What changed in each version, newest first, in Greek and English (note k
// of one language is note k of the other). Shown exactly as written.

export interface ReleaseNote {
  version: string;
  /** The release's calendar date, YYYY-MM-DD. */
  date: string;
  notes: { el: string[]; en: string[] };
}

export const ReleaseNotes: readonly ReleaseNote[] = [
  {
    version: '0.4.0',
    date: '2026-12-05',
    notes: {
      el: [
        "Έλεγχος για ενημερώσεις: avatar > «Check for updates», ή από τη σελίδα «What's new». Στα Windows και στο Android κατεβάζεις τη νέα έκδοση με ένα κουμπί.",
        'Η εφαρμογή Windows και Android σε ειδοποιεί μόνη της (κουμπί «Update» πάνω δεξιά) όταν βγει νέα έκδοση.',
      ],
      en: [
        "Check for updates: avatar > “Check for updates”, or from the “What's new” page. On Windows and Android you download the new version with one button.",
        'The Windows and Android apps tell you by themselves (an “Update” button at the top right) when a new version is out.',
      ],
    },
  },
  {
    version: '0.3.0',
    date: '2026-12-05',
    notes: {
      el: [
        'Δεξί κλικ σε εργασία ή λίστα για γρήγορες ενέργειες: μετακίνηση σε άλλη λίστα, ημερομηνία, αντίγραφο, διαγραφή.',
        'Εύκολη μετονομασία λίστας: πάτα τον τίτλο ή κάνε διπλό κλικ στη λίστα αριστερά.',
        'Αντίγραφο ασφαλείας σε αρχείο και επαναφορά από αρχείο.',
        'Ολοκλήρωση εργασίας και από μέσα, από τον κύκλο δίπλα στον τίτλο.',
        'Πιο καθαρή ενότητα «Completed» με τον αριθμό των ολοκληρωμένων. Ανοίγει και κλείνει, και η επιλογή μένει για κάθε λίστα.',
        'Προφίλ με όνομα, επώνυμο και χρώμα. Τα αρχικά βγαίνουν από το όνομα.',
        'Υπενθυμίσεις στο iPhone (από την αρχική οθόνη) και στους browsers ακόμα κι όταν το Quillet είναι κλειστό.',
        'Εφαρμογή Android (δοκιμαστική).',
        '«Forgot password» που δουλεύει από οποιονδήποτε browser ή εφαρμογή email, και αλλαγή κωδικού από το μενού με τον τρέχοντα κωδικό.',
        'Διαγραφή λογαριασμού από το μενού.',
        'Οδηγός χρήσης στο κουμπί (?) και αυτή η σελίδα με τα νέα κάθε έκδοσης.',
        'Πιο γρήγορο άνοιγμα και οθόνη επαναφοράς αν κάτι πάει στραβά.',
      ],
      en: [
        'Right-click a task or list for quick actions: move to another list, dates, duplicate, delete.',
        'Easy list rename: click the title, or double-click the list on the left.',
        'Back up to a file and restore from a file.',
        'Complete a task from its details too, with the circle next to the title.',
        'Clearer “Completed” section with a count. It opens and closes, and each list remembers your choice.',
        'Profile with first name, last name and colour. Initials come from your name.',
        'Reminders on iPhone (from the Home Screen) and in browsers, even when Quillet is closed.',
        'Android app (preview).',
        '“Forgot password” works from any browser or email app, and you can change your password from the menu (asks for the current one).',
        'Delete your account from the menu.',
        "User guide under the (?) button, and this page with what's new in each version.",
        'Faster start, and a reload screen if something goes wrong.',
      ],
    },
  },
  {
    version: '0.2.0',
    date: '2026-12-04',
    notes: {
      el: [
        'Νέα, μοντέρνα εμφάνιση και σωστή προβολή στο κινητό.',
        'Βήματα μέσα σε εργασία, επαναλαμβανόμενες εργασίες, υπενθυμίσεις, μετακίνηση με σύρσιμο.',
        'Προσκλήσεις με email σε άτομα που δεν έχουν ακόμα λογαριασμό.',
        'Σύνδεση με λογαριασμό Microsoft (όταν ενεργοποιηθεί).',
      ],
      en: [
        'New, modern look that works well on phones.',
        'Steps inside a task, repeating tasks, reminders, drag and drop.',
        "Email invites for people who don't have an account yet.",
        'Sign in with a Microsoft account (once switched on).',
      ],
    },
  },
  {
    version: '0.1.0',
    date: '2026-11-26',
    notes: {
      el: ['Πρώτη έκδοση: λίστες και εργασίες με συγχρονισμό, κοινή χρήση λιστών, οργανισμοί για ομάδες, web έκδοση.'],
      en: ['First version: lists and tasks with sync, shared lists, organizations for teams, web version.'],
    },
  },
];
