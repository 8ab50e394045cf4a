import { createRoot } from 'react-dom/client';

function App() {
  return (
    <main>
      <h1>Quillet</h1>
      <p>Lists and tasks, on this device.</p>
    </main>
  );
}

createRoot(document.getElementById('root')!).render(<App />);
