// Test-only page: starts the store as the app does and hands it to the test.
import * as store from '../../store';

store.initStore();
(window as unknown as { quillet: typeof store }).quillet = store;
document.title = 'ready';
