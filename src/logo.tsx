// The logo mark: five gradient shapes and eight pixel squares that drift off its top-right corner.
// The same drawing appears at the left of the wordmark picture (src/assets/wordmark.svg).

interface Stop { o: number; c: string }
interface Grad { x1: number; y1: number; x2: number; y2: number; stops: Stop[] }

const g = (x1: number, y1: number, x2: number, y2: number, ...stops: [number, string][]): Grad => ({
  x1, y1, x2, y2, stops: stops.map(([o, c]) => ({ o, c })),
});

export const markShapes: { d: string; grad: Grad }[] = [
  { d: 'M60 118a34 34 0 0 1 34-34h134v68h-72v158H60z', grad: g(108, 84, 108, 310, [0, '#1D6EE8'], [1, '#103783']) },
  { d: 'M60 310h96v146H94a34 34 0 0 1-34-34z', grad: g(108, 310, 108, 456, [0, '#172A6E'], [1, '#23388E']) },
  {
    d: 'M60 404 290 152h58v46L130 434H60z',
    grad: g(60, 430, 290, 170, [0, '#1E3A9A'], [0.35, '#0B76E5'], [0.75, '#00C4F0'], [1, '#18E2C8']),
  },
  { d: 'M228 84h86a34 34 0 0 1 34 34v34H228z', grad: g(228, 152, 348, 84, [0, '#06C8E8'], [1, '#2CE59B']) },
  {
    d: 'M156 456l82-86h194v52a34 34 0 0 1-34 34z',
    grad: g(196, 280, 432, 456, [0, '#0974D8'], [0.45, '#07BCE0'], [1, '#2EE892']),
  },
];

export const markSquares: { x: number; y: number; w: number; h: number; r: number; fill: string | Grad }[] = [
  { x: 306, y: 168, w: 62, h: 62, r: 14, fill: g(300, 232, 368, 168, [0, '#0DC6D8'], [1, '#29DF9E']) },
  { x: 368, y: 84, w: 64, h: 68, r: 14, fill: g(364, 152, 432, 84, [0, '#20DDA8'], [1, '#38F094']) },
  { x: 448, y: 118, w: 16, h: 16, r: 4, fill: '#2AE2A2' },
  { x: 454, y: 64, w: 36, h: 36, r: 9, fill: '#36F196' },
  { x: 418, y: 46, w: 12, h: 12, r: 3.5, fill: '#2CE59B' },
  { x: 372, y: 28, w: 24, h: 24, r: 6, fill: '#2EE59D' },
  { x: 442, y: 16, w: 20, h: 20, r: 5, fill: '#38F298' },
  { x: 488, y: 8, w: 14, h: 14, r: 4, fill: '#46F7A0' },
];

function Gradient({ id, grad }: { id: string; grad: Grad }) {
  return (
    <linearGradient id={id} gradientUnits="userSpaceOnUse" x1={grad.x1} y1={grad.y1} x2={grad.x2} y2={grad.y2}>
      {grad.stops.map((s) => <stop offset={s.o} stop-color={s.c} />)}
    </linearGradient>
  );
}

let instances = 0;
export const nextLogoSuffix = () => `zm${++instances}`;

export function LogoMark({ suffix }: { suffix: string }) {
  return (
    <>
      <defs>
        {markShapes.map((s, i) => <Gradient id={`${suffix}-s${i}`} grad={s.grad} />)}
        {markSquares.map((q, i) => (typeof q.fill === 'string' ? null : <Gradient id={`${suffix}-p${i}`} grad={q.fill} />))}
      </defs>
      <g class="zmloader-mark">
        {markShapes.map((s, i) => <path d={s.d} fill={`url(#${suffix}-s${i})`} />)}
      </g>
      {markSquares.map((q, i) => (
        <rect
          class="zmloader-px"
          style={{ '--i': i } as Record<string, number>}
          x={q.x}
          y={q.y}
          width={q.w}
          height={q.h}
          rx={q.r}
          fill={typeof q.fill === 'string' ? q.fill : `url(#${suffix}-p${i})`}
        />
      ))}
    </>
  );
}
